#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "config/NotifySettings.h"
#include "monitor/CycleTime.h"
#include "monitor/HostSet.h"
#include "platform/Clock.h"

namespace lunvestra {

// One set after a cycle, as the tray and the notifications tell it.
struct SetReport {
    int32_t state = ssDisabled;
    std::string caption;
    std::string address;
};
using SetReports = std::array<SetReport, SetCount + 1>;

// The local wall-clock time as HH:MM:SS.
std::string ClockText(std::time_t wall, Clock& clock = SystemClock());
// A duration in milliseconds in words, rounded down: "18 s", "4 min 5 s", "2 h 3 min" (no
// seconds from an hour on), with a lower unit of zero left out ("4 min", "2 h").
std::string DurationText(int64_t ms);
// A set's state in words, for assistive technology and the tray.
const char* StateWords(int32_t state);

// A desktop notification to send, or one shown before to close.
struct Notice {
    enum Urgency : uint8_t { Low = 0, Normal = 1, Critical = 2 };
    bool down = false;
    // Takes nothing's place but closes the notice `replaces` names.
    bool close = false;
    // Brings an earlier notice of sets partly back (or partly down again) up to date: it
    // tells no change of its own.
    bool revision = false;
    std::string summary;
    std::string body;
    Urgency urgency = Normal;
    uint64_t serial = 0;    // names it, for notices to come that take its place
    uint64_t replaces = 0;  // the serial of the notice it takes the place of; 0: none
    std::vector<int> sets;
    // The sound the notification service is asked to play with it, a theme name or an
    // absolute path; empty for none.
    std::string sound;
};

// What a cycle tells: the notices due, in order, and the sound they call for.
struct Alerts {
    enum class Cue : uint8_t { None, Down, Up };
    std::vector<Notice> notices;
    Cue cue = Cue::None;
};

// Turns the states of consecutive poll cycles into what the operator is told: the tray lamp's
// colour and tooltip, the notifications when a set goes down or comes back, and the sound.
// The first cycle after Start only sets the baseline; a silent set is told once it failed
// `afterDown` cycles in a row, its return once it answered `afterUp` after a down that was
// told; more than three changes
// of one direction in a cycle make one notification.
//
// No notice outlives the truth: the tracker keeps what each notice still shown says, and when
// later ones tell of all its sets, the first of them takes its place and it is closed if more
// did; a notice that later ones tell of in part is brought up to date in its place. Stop
// closes every down notice still shown; a mute closes every notice and tells nothing until it
// ends, when one notice names what is down then.
class TransitionTracker {
public:
    static constexpr int GroupAbove = 3;
    static constexpr int ToolTipDownLines = 10;

    void SetSettings(const NotifySettings& settings) { settings_ = settings; }
    // Where the texts' times of day come from.
    void SetClock(Clock& clock) { clock_ = &clock; }
    const NotifySettings& Settings() const { return settings_; }

    void Start();
    // Returns the closes of the down notices still shown.
    std::vector<Notice> Stop();
    bool Monitoring() const { return monitoring_; }

    // One published cycle: the notices due (none when they are switched off or muted, but
    // for the closes of those no longer true) and the sound, the downs before the ups.
    Alerts Cycle(const SetReports& sets, CycleTime now);

    // Mutes alerts until the wall-clock time `until` (for the tooltip): returns the closes of
    // every notice shown.
    std::vector<Notice> Mute(std::time_t until);
    // Ends a mute: one notice of the sets told down now, if any, with the down sound.
    Alerts Unmute();
    bool Muted() const { return muted_; }

    // Grey while not monitoring, before the first cycle and when no set is enabled; else red
    // when any set is down, yellow when any has another outcome, lime when all answered.
    Color LampColor() const;
    std::string ToolTip() const;

private:
    enum class Side : uint8_t { None, Up, Down };
    struct Track {
        Side told = Side::None;  // the side last told, or the baseline
        Side streakSide = Side::None;
        int32_t streak = 0;
        CycleTime streakStart;
        CycleTime downSince;  // while told down: the first cycle of that outage
        // The outage was told: only then is its end. A set down at the baseline or when first
        // seen was never announced, so its return is no news to anyone.
        bool downAnnounced = false;
    };
    // A notice the service may still show, and the sets it still tells of.
    struct Shown {
        uint64_t serial = 0;
        bool down = false;
        std::vector<int> sets;
    };

    static Side SideOf(int32_t state);
    Notice DownNotice(const std::vector<int>& sets);
    Notice UpNotice(const std::vector<int>& sets);
    static Notice CloseNotice(uint64_t serial);
    // Takes the sets `ks` out of every notice shown: one left with other sets is brought up to
    // date in its place (or closed when !show), the serials of those left with none are
    // returned, the latest last.
    std::vector<uint64_t> Withdraw(const std::vector<int>& ks, bool show, std::vector<Notice>& out);
    // Adds `notice` to `out` with what it supersedes replaced or closed; `show`: whether
    // notices are shown at all (else what it supersedes is only closed).
    void Tell(Notice notice, bool show, std::vector<Notice>& out);
    std::string MuteLine() const;
    static std::vector<std::vector<int>> Groups(const std::vector<int>& sets);
    static std::string Listing(const SetReports& sets, const std::vector<int>& ks);

    NotifySettings settings_;
    Clock* clock_ = &SystemClock();
    bool monitoring_ = false;
    bool cycled_ = false;  // a cycle has been published since Start
    bool muted_ = false;
    std::time_t mutedUntil_ = 0;
    uint64_t nextSerial_ = 1;
    SetReports last_{};
    std::array<Track, SetCount + 1> tracks_{};
    std::vector<Shown> shown_;
};

}  // namespace lunvestra
