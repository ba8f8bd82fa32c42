// The configuration file and the outage log on a full disk or a read-only mount, for real: a
// tiny tmpfs or a read-only bind mount in a private mount namespace, so the faults hold for root.
// Each fault must give its error text, leave the files' old bytes as they were, and leave the
// program able to run its next cycle.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "config/ConfigStore.h"
#include "config/FirstRun.h"
#include "config/Setting.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"
#include "monitor/OutageLog.h"
#include "monitor/PollCycle.h"
#include "monitor/Publication.h"
#include "monitor/RecordingPanel.h"
#include "platform/IoError.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::WriteAll;

// A tmpfs hands out space in whole pages, so the tests work out in this unit how much of a line
// still fits on a full one.
constexpr size_t kPage = 4096;
// What one successful cycle adds to the log: set 2 is silent, set 1 answers and adds nothing. It
// is 32 bytes with its CR LF, which the byte-for-byte comparisons include.
const std::string kDownLine = "05.03.2001 14:07:09 2: is down\r\n";

// Fills the file system of `dir` to the last byte.
void FillUp(const std::string& dir)
{
    // Call this only on a small tmpfs: nothing but a failed write ends the loop below, so on an
    // ordinary directory it would fill the real disk.
    FILE* f = std::fopen((dir + "filler").c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error(std::string("filler: ") + std::strerror(errno));
    }
    // Without a buffer each fwrite reaches the file system at once, so its short count shows the
    // full disk right where it happens, not at some later flush.
    std::setvbuf(f, nullptr, _IONBF, 0);
    const std::string block(kPage, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
    }
    std::fwrite(block.data(), 1, 1, f);  // the last partial page, if any
    std::fclose(f);
}

std::string Listing(const std::string& dir)
{
    // Directory order is unspecified, hence the sort. Every name is followed by a space, the last
    // one too, which is why the expected texts read "lunvestra.log |". A leftover temporary file
    // would show up here.
    std::string names;
    std::vector<std::string> list;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        list.push_back(e.path().filename().string());
    }
    std::sort(list.begin(), list.end());
    for (const std::string& n : list) {
        names += n + " ";
    }
    return names;
}

// The program's side of one application directory: the engine with fake hosts (set 1 answers,
// set 2 is silent, both logged), real files, fixed clock texts.
class App {
public:
    // The members are initialised in the order they are declared, so dir_, clock_ and the two
    // fakes must stay above the log_ and monitor_ built from them.
    explicit App(std::string dir) : dir_(std::move(dir)), log_(dir_, SystemFileSystem(), clock_)
    {
        echo_.Answer(test::Ip("10.0.0.1"));
        for (int k = 1; k <= 2; ++k) {
            monitor_.SetEnabled[k] = 1;
            monitor_.icmp(k).SetHostName(k == 1 ? "10.0.0.1" : "10.0.0.2");
            monitor_.icmp(k).TimeOut = 10;
        }
    }

    std::string Ini() const { return dir_ + "lunvestra.ini"; }
    std::string Log() const { return dir_ + "lunvestra.log"; }
    OutageLog& TheLog() { return log_; }
    test::RecordingPanel& Panel() { return panel_; }
    ConfigStore& Store() { return store_; }

    // What the configuration looks like after the operator saved the two sets with logging.
    void Configure()
    {
        // A store of its own, so that store_ stays closed until a cycle or a save uses it. Errors
        // are not caught here: a failure while preparing must end the test, not pass for the fault
        // under test.
        ConfigStore store;
        store.INIFile = Ini();
        store.Open();
        for (int k = 1; k <= 2; ++k) {
            store.WriteBool("Set" + std::to_string(k), "Logging", true);
        }
        store.Close();
    }

    // One poll cycle with publication: the error text, or "none".
    std::string Cycle()
    {
        // Only Error becomes text; another exception leaves the function and fails the test.
        std::string error = "none";
        try {
            monitor_.statshow([] {},
                              [&] {
                                  stat(monitor_.States, panel_, store_, log_,
                                       monitor_.LastCycleTime().wallMs);
                              });
        } catch (const Error& e) {
            error = e.what();
        }
        // Checked after success and failure alike. The extra text makes the exact comparison in
        // the test fail when an error skipped the clean-up that the next cycle depends on.
        if (monitor_.CycleInProgress != 0 || store_.IsOpen()) {
            error += " (cycle left open)";
        }
        return error;
    }

    // A Save in the Preferences dialog would write this; the error text, or "none".
    std::string SaveCaption(const std::string& caption)
    {
        try {
            store_.INIFile = Ini();
            store_.Open();
            store_.WriteString("Set1", "Caption", caption);
            store_.Close();
        } catch (const Error& e) {
            // The error may come from any of the three calls above, so the store can still be open
            // here. Left open, it would make the next Cycle() report "(cycle left open)".
            store_.Close();
            return e.what();
        }
        return "none";
    }

private:
    std::string dir_;
    test::FakeEchoFacility echo_;
    test::FakeResolver resolver_;
    Monitor monitor_{echo_, resolver_};
    test::FakeClock clock_;
    ConfigStore store_;
    test::RecordingPanel panel_;
    OutageLog log_;
};

// The log padded to whole pages: on a full tmpfs not one more byte fits.
void PadLogToPages(const std::string& path, size_t pages)
{
    // With the 38-byte header and two pages, the pad is 8192 - 38 - 2 = 8152 letters plus CR LF,
    // 8192 bytes in all. The text must be at least two bytes shorter than the target, or the
    // unsigned subtraction wraps.
    std::string text = ReadAll(path);
    const size_t want = pages * kPage;
    std::string pad = std::string(want - text.size() - 2, 'p') + "\r\n";
    WriteAll(path, text + pad);
}

class FileFaultTest : public ::testing::Test {
protected:
    // A subdirectory serves as the mount point, so a test can mount over it and leave the
    // temporary directory itself alone.
    void SetUp() override { std::filesystem::create_directory(dir.path() + "app"); }
    // The trailing slash is needed: file names are appended to this path directly.
    std::string AppDir() const { return dir.path() + "app/"; }
    test::TempDir dir;
};

TEST_F(FileFaultTest, FullDiskKeepsConfigAndLogByteForByteAndTheNextCycleRuns)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string app = AppDir();
    test::SandboxResult r = test::Sandbox::Run([&] {
        test::Sandbox::MountTmpfs(app, 256 * 1024);
        App program(app);
        ConfigStore first;
        EnsureConfigFile(first, app);
        program.TheLog().EnsureExists();
        program.Configure();
        PadLogToPages(program.Log(), 2);
        const std::string ini = ReadAll(program.Ini());
        const std::string log = ReadAll(program.Log());
        FillUp(app);

        std::string out = program.SaveCaption("changed") + "|";
        out += ReadAll(program.Ini()) == ini ? "ini intact|" : "ini CHANGED|";
        out += program.Cycle() + "|";
        out += ReadAll(program.Log()) == log ? "log intact|" : "log CHANGED|";
        out += Listing(app) + "|";

        // Space again: the next cycle logs, and the save goes through.
        std::filesystem::remove(app + "filler");
        out += program.Cycle() + "|";
        out += ReadAll(program.Log()) == log + kDownLine ? "line added|" : "log WRONG|";
        out += program.SaveCaption("changed");
        return out;
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Unable to write to " + app +
                           "lunvestra.ini: No space left on device|ini intact|Disk full: " + app +
                           "lunvestra.log|log intact|"
                           "filler lunvestra.ini lunvestra.log |none|line added|none");
}

TEST_F(FileFaultTest, ReadOnlyMountKeepsBothFilesAndTheCycleAfterItRuns)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string app = AppDir();
    {
        App program(app);
        ConfigStore first;
        EnsureConfigFile(first, app);
        program.TheLog().EnsureExists();
        program.Configure();
    }
    const std::string ini = ReadAll(app + "lunvestra.ini");
    const std::string log = ReadAll(app + "lunvestra.log");
    test::SandboxResult r = test::Sandbox::Run([&] {
        App program(app);
        test::Sandbox::RemountReadOnly(app);
        std::string out = program.SaveCaption("changed") + "|";
        out += program.Cycle() + "|";
        out += (ReadAll(program.Ini()) == ini && ReadAll(program.Log()) == log) ? "intact|"
                                                                                : "CHANGED|";
        out += Listing(app) + "|";
        if (::umount2(app.c_str(), MNT_DETACH) != 0) {
            throw std::runtime_error(std::string("umount: ") + std::strerror(errno));
        }
        out += program.Cycle();
        return out;
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Unable to write to " + app +
                           "lunvestra.ini: Read-only file system|File access denied: " + app +
                           "lunvestra.log|intact|lunvestra.ini lunvestra.log "
                           "|none");
    EXPECT_EQ(ReadAll(app + "lunvestra.ini"), ini);
    EXPECT_EQ(ReadAll(app + "lunvestra.log"), log + kDownLine);
}

TEST_F(FileFaultTest, FirstRunOnAFullDiskLeavesNoFileAndTheNextStartWritesItWhole)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string app = AppDir();
    test::SandboxResult r = test::Sandbox::Run([&] {
        test::Sandbox::MountTmpfs(app, 64 * 1024);
        FillUp(app);
        std::string out;
        try {
            ConfigStore store;
            EnsureConfigFile(store, app);
            out = "no error|";
        } catch (const Error& e) {
            out = std::string(e.what()) + "|";
        }
        out += Listing(app) + "|";
        std::filesystem::remove(app + "filler");
        ConfigStore store;
        EnsureConfigFile(store, app);
        struct Sink : SettingSink {
            int captions = 0;
            int32_t interval = 0;
            void ApplyView(int32_t) override {}
            void SetEnabled(int, int32_t) override {}
            void SetTimerInterval(int32_t ms) override { interval = ms; }
            void SetHostName(int, const std::string&) override {}
            void SetTimeOut(int, int32_t) override {}
            void SetCaption(int k, const std::string& c) override
            {
                captions += c == std::to_string(k) + ":";
            }
        } sink;
        setting(store, app, sink);
        out += Listing(app) + "|" + std::to_string(sink.captions) + "|" +
               std::to_string(sink.interval);
        return out;
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value,
              "Unable to write to " + app +
                  "lunvestra.ini: No space left on device|filler |lunvestra.ini |60|10000");
}

TEST_F(FileFaultTest, RotationOnAFullDiskLosesNoLineAndTheNextCycleRuns)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string app = AppDir();
    test::SandboxResult r = test::Sandbox::Run([&] {
        test::Sandbox::MountTmpfs(app, 2200 * 1024);
        App program(app);
        program.TheLog().EnsureExists();
        program.Configure();
        {
            std::string text = ReadAll(program.Log());
            // Brings the log to exactly kRotateAbove + 1 bytes, CR LF included.
            text += std::string(OutageLog::kRotateAbove + 1 - text.size() - 2, 'o') + "\r\n";
            WriteAll(program.Log(), text);
        }
        const std::string full = ReadAll(program.Log());
        FillUp(app);

        std::string out = program.Cycle() + "|";
        // The fake clock's texts are fixed, so the rotated file's name is known in advance.
        const std::string rotated = app + OutageLog::RotatedName("05.03.2001", "14:07:09");
        // The line of this cycle went in before the rotation, if it fitted at all.
        const std::string copy = ReadAll(rotated);
        out += (copy == full || copy == full + kDownLine) ? "every line kept|" : "LINES LOST|";

        std::filesystem::remove(app + "filler");
        out += program.Cycle() + "|";
        // Whatever the full disk cut short, the log starts with its header and ends with a line.
        const std::string log = ReadAll(program.Log());
        const std::string header = "Logfile created: 05.03.2001 14:07:09\r\n";
        // The size test must come first: with a log shorter than the 32-byte line, the subtraction
        // below would wrap and compare would throw.
        out += log.size() >= kDownLine.size() && log.compare(0, header.size(), header) == 0 &&
                       log.compare(log.size() - kDownLine.size(), kDownLine.size(), kDownLine) == 0
                   ? "logging again"
                   : "NOT LOGGING: " + log.substr(0, 80);
        return out;
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Disk full: " + app + "lunvestra.log|every line kept|none|logging again");
}

TEST_F(FileFaultTest, DiskFullInTheMiddleOfALineLeavesOnlyWholeLines)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string app = AppDir();
    test::SandboxResult r = test::Sandbox::Run([&] {
        test::Sandbox::MountTmpfs(app, 64 * 1024);
        App program(app);
        program.TheLog().EnsureExists();
        program.Configure();
        // Ten bytes short of a whole page: the outage line fits only in part.
        {
            std::string text = ReadAll(program.Log());
            // The log ends at 8192 - 10 = 8182 bytes. Its last page is already allocated, so
            // FillUp() cannot take those 10 bytes: the first 10 bytes of the 32-byte line fit and
            // the other 22 do not.
            text += std::string(2 * kPage - 10 - text.size() - 2, 'p') + "\r\n";
            WriteAll(program.Log(), text);
        }
        const std::string log = ReadAll(program.Log());
        FillUp(app);

        std::string out = program.Cycle() + "|";
        out += ReadAll(program.Log()) == log ? "log intact|" : "log TORN|";
        // The second failure starts from the same 10 spare bytes, so it shows that undoing a
        // partial line works repeatedly and that nothing piles up.
        out += program.Cycle() + "|";
        out += ReadAll(program.Log()) == log ? "log intact|" : "log TORN|";
        std::filesystem::remove(app + "filler");
        out += program.Cycle() + "|";
        out += ReadAll(program.Log()) == log + kDownLine ? "whole line added" : "log WRONG";
        return out;
    });
    ASSERT_TRUE(r.ok) << r.error;
    const std::string full = "Disk full: " + app + "lunvestra.log";
    EXPECT_EQ(r.value, full + "|log intact|" + full + "|log intact|none|whole line added");
}

TEST_F(FileFaultTest, CycleWithoutAFreeDescriptorColoursEveryRowAndTheNextCycleLogs)
{
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer, built in with it, checks each virtual call through a pipe of
    // its own; without a free descriptor it reports every one of them as a fault.
    GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
#endif
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string app = AppDir();
    test::SandboxResult r = test::Sandbox::Run([&] {
        App program(app);
        program.TheLog().EnsureExists();
        program.Configure();
        const std::string log = ReadAll(program.Log());
        // As with `ulimit -n`: every descriptor the limit allows is taken.
        rlimit previous{};
        ::getrlimit(RLIMIT_NOFILE, &previous);
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        rlimit none = previous;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        if (::setrlimit(RLIMIT_NOFILE, &none) != 0) {
            throw std::runtime_error(std::string("setrlimit: ") + std::strerror(errno));
        }
        std::string out = program.Cycle() + "|";
        ::setrlimit(RLIMIT_NOFILE, &previous);
        out += std::to_string(program.Panel().paints.size()) + "|";
        out += ReadAll(program.Log()) == log ? "log intact|" : "log CHANGED|";
        out += program.Cycle() + "|";
        out += ReadAll(program.Log()) == log + kDownLine ? "line added" : "log WRONG";
        return out;
    });
    ASSERT_TRUE(r.ok) << r.error;
    // The logging flags are read before the log is opened for a line: the file read first
    // meets the limit.
    EXPECT_EQ(r.value, "Unable to read " + app +
                           "lunvestra.ini: Too many open files|60|log intact|none|line added");
}

TEST_F(FileFaultTest, LogThatIsNoRegularFileIsRefusedAndTheCycleAfterItLogs)
{
    // A FIFO would block the cycle for good; end the test instead of hanging.
    alarm(60);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    // Each file goes wrong in its own way when treated as a log: opening a FIFO can wait for a
    // peer, writes to /dev/full fail with ENOSPC, and reads from /dev/zero never reach an end.
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }},
        {"link to /dev/full",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/full", p); }},
        {"link to /dev/zero",
         [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, so no log or configuration carries over. No mount is
        // needed, hence no sandbox.
        test::TempDir caseDir;
        App program(caseDir.path());
        program.Configure();
        c.make(program.Log());
        // Must come back without blocking although the path is already taken by the odd file; the
        // refusal is expected from the cycle.
        program.TheLog().EnsureExists();

        EXPECT_EQ(program.Cycle(), "Not a regular file: " + program.Log());
        EXPECT_EQ(program.Panel().paints.size(), static_cast<size_t>(SetCount));
        // Paint 0 belongs to set 1, which answers, and paint 1 to set 2, which is silent: the
        // refused log must not keep the results off the panel.
        EXPECT_EQ(program.Panel().paints[0].color, clLime);
        EXPECT_EQ(program.Panel().paints[1].color, clRed);

        std::filesystem::remove(program.Log());
        // EnsureExists() is not called again, so this cycle has to create the log with its header
        // before adding the line.
        EXPECT_EQ(program.Cycle(), "none");
        EXPECT_EQ(ReadAll(program.Log()), "Logfile created: 05.03.2001 14:07:09\r\n" + kDownLine);
    }
    // Cancels the timer, which would otherwise kill a later test running in this process.
    alarm(0);
}

}  // namespace
}  // namespace lunvestra
