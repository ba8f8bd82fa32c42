/*
 * Checks how SoundCues plays cues through a sound system it makes on a thread of its own, and what
 * it tells the console when that fails. Each test hands in cues, then calls Drain before it looks
 * at the shared log, since playing happens on the other thread. The log also scripts the faults:
 * held playback, missing sounds, a system that refuses to open or fails later.
 */
#include "monitor/SoundCues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fakes/FakeConsole.h"
#include "fakes/FakeSoundSystem.h"
#include "fakes/FakeThreads.h"

namespace lunvestra {
namespace {

using test::FakeConsole;
using test::FakeSoundSystem;
using test::FakeThreads;
using test::SoundLog;
using Lines = std::vector<std::string>;

class Cues : public ::testing::Test {
protected:
    // Every system made writes to the same log, so its counts and sounds carry on when SoundCues
    // replaces one system with another.
    SoundCues::Maker Maker()
    {
        return [this] { return std::make_unique<FakeSoundSystem>(log); };
    }
    void Down() { cues.Cue("network-connectivity-lost", "dialog-warning", "a set going down"); }
    void Up() { cues.Cue("network-connectivity-established", "complete", "a set coming back"); }

    SoundLog log;
    FakeConsole console;
    FakeThreads threads;
    // Declared last, so it is destroyed first, while the log, console and threads it was given
    // still exist.
    SoundCues cues{Maker(), console, threads};
};

TEST_F(Cues, TheSystemOpensWithTheFirstCueOnThePlayersThread)
{
    EXPECT_EQ(log.opened, 0);
    EXPECT_EQ(threads.Log(), Lines{}) << "no thread before a cue";
    Down();
    // Draining between the cues matters: a cue still waiting would be replaced by the next, and
    // the first sound might never be played.
    cues.Drain();
    Up();
    cues.Drain();
    EXPECT_EQ(log.opened, 1);
    EXPECT_EQ(log.Played(),
              (Lines{"network-connectivity-lost", "network-connectivity-established"}));
    EXPECT_EQ(log.threads.size(), 1u);
    // The one thread that touched the system is not the caller's.
    EXPECT_EQ(log.threads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(threads.Log(), Lines{"start 1"});
    EXPECT_EQ(console.Lines(), Lines{});
}

// A sound system that takes its time holds up neither the caller nor a cycle: a cue returns
// at once, and what comes meanwhile waits as one, the latest.
TEST_F(Cues, ASlowSystemDelaysNothingAndTheLatestCueWaits)
{
    // Playback stays held until Release, so the 102 cues below all arrive while the system is
    // busy.
    log.hold = true;
    const auto start = std::chrono::steady_clock::now();
    Down();
    for (int i = 0; i < 50; ++i) {
        Up();
        Down();
    }
    Up();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(5)) << "cues wait for the system";
    EXPECT_EQ(log.Played(), Lines{});
    log.Release();
    cues.Drain();
    // Two sounds if the player had already taken the first cue when later ones came, one if the
    // latest replaced it in time. Either way the last cue given is the last heard.
    const Lines played = log.Played();
    ASSERT_GE(played.size(), 1u);
    ASSERT_LE(played.size(), 2u) << "the first cue and the latest at most";
    EXPECT_EQ(played.back(), "network-connectivity-established");
}

TEST_F(Cues, AMissingSoundGivesWayToItsFallbackThenToSilenceSaidOnce)
{
    log.missing = {"network-connectivity-lost"};
    Down();
    cues.Drain();
    Down();
    cues.Drain();
    EXPECT_EQ(log.Played(), (Lines{"dialog-warning", "dialog-warning"}));
    EXPECT_EQ(
        console.Lines(),
        Lines{"lunvestra: the sound \"network-connectivity-lost\" for a set going down cannot "
              "be played (File or data not found); dialog-warning plays instead"});

    // No device: libcanberra finds nothing at all.
    log.missing = {"network-connectivity-established", "complete", "dialog-warning",
                   "network-connectivity-lost"};
    // Six cues, each with both its sounds missing, add no playback to the earlier two and one line
    // to the console. The line names the coming-back sounds because Up goes first.
    for (int i = 0; i < 3; ++i) {
        Up();
        cues.Drain();
        Down();
        cues.Drain();
    }
    EXPECT_EQ(log.Played().size(), 2u);
    ASSERT_EQ(console.Lines().size(), 2u);
    EXPECT_EQ(console.Lines()[1],
              "lunvestra: sounds are off: \"network-connectivity-established\" and complete cannot "
              "be played (File or data not found); is there a sound device, and the sound theme?");
}

TEST_F(Cues, ASystemThatDoesNotOpenIsTriedAgainAndSaidOnce)
{
    log.refuse = "Not available";
    Down();
    cues.Drain();
    Up();
    cues.Drain();
    // Each cue tries to open the system again, but the same refusal is not reported twice.
    EXPECT_EQ(log.opened, 2);
    EXPECT_EQ(log.Played(), Lines{});
    EXPECT_EQ(console.Lines(),
              Lines{"lunvestra: sounds are off: the sound system does not open (Not available)"});
    log.refuse.clear();
    Up();
    cues.Drain();
    EXPECT_EQ(log.Played(), Lines{"network-connectivity-established"});

    // The system opened third now fails while playing and is dropped, so the next Down opens the
    // fourth.
    log.failing = true;
    Down();
    cues.Drain();
    log.failing = false;
    Down();
    cues.Drain();
    EXPECT_EQ(log.opened, 4) << "a failing system is made anew";
    EXPECT_EQ(console.Lines().size(), 2u);
    EXPECT_EQ(console.Lines()[1],
              "lunvestra: sounds are off: the sound system fails (Not available)");
}

TEST_F(Cues, NoThreadMeansNoSoundAndTheProgramGoesOn)
{
    // Starting a thread fails with error 11. Drain must still return although nothing will ever
    // play the cues, and two cues give one notice.
    threads.refuse = [](int) { return 11; };
    Down();
    Up();
    cues.Drain();
    EXPECT_EQ(log.opened, 0);
    EXPECT_EQ(console.Lines(),
              Lines{"lunvestra: sounds are off: no thread to play them on (error 11)"});
}

}  // namespace
}  // namespace lunvestra
