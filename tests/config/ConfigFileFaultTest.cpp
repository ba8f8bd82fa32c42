// The configuration file as a broken system may present it: unreadable, not a file at all, out
// of descriptors, absurdly large. Only a missing file reads as empty; everything else is an
// error naming the file and the system's reason, raised at once and without blocking.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/ConfigStore.h"
#include "config/FirstRun.h"
#include "config/Setting.h"
#include "platform/IoError.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::Sandbox;
using test::TempDir;
using test::WriteAll;

class CountingSink : public SettingSink {
public:
    int calls = 0;
    void ApplyView(int32_t) override { ++calls; }
    void SetEnabled(int, int32_t) override { ++calls; }
    void SetTimerInterval(int32_t) override { ++calls; }
    void SetHostName(int, const std::string&) override { ++calls; }
    void SetTimeOut(int, int32_t) override { ++calls; }
    void SetCaption(int, const std::string&) override { ++calls; }
};

// In a child: no new descriptor can be opened.
void ExhaustDescriptors()
{
    const int lowestFree = ::dup(0);
    if (lowestFree < 0) {
        throw std::runtime_error("dup failed");
    }
    ::close(lowestFree);
    const rlimit limit{static_cast<rlim_t>(lowestFree), static_cast<rlim_t>(lowestFree)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        throw std::runtime_error("setrlimit failed");
    }
}

// In a child: a reader that tried to swallow /dev/zero or a 2 GiB file would fail here rather
// than take the machine's memory. (AddressSanitizer reserves far more address space itself.)
void LimitMemory()
{
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

void MakeSparse(const std::string& path, off_t size)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0) {
        throw std::runtime_error("cannot make " + path);
    }
    ::close(fd);
}

// Prepares a sparse lunvestra.ini of `size` bytes.
std::function<std::string(const std::string&)> SparseFile(off_t size)
{
    return [size](const std::string& d) {
        MakeSparse(d + "lunvestra.ini", size);
        return d;
    };
}

struct ReadFault {
    const char* name;
    // Lays out the application directory `dir`; returns the application directory to read.
    std::function<std::string(const std::string& dir)> prepare;
    std::function<void()> inChild;  // runs in the child before the read
    const char* reason;             // the text after "Unable to read <path>: "; "" for none
};

void PrintTo(const ReadFault& f, std::ostream* os)
{
    *os << f.name;
}

const std::string kIni = "[Settings]\nView=60\nRefresh=10000\n[Set1]\nIp=127.0.0.1\nSet=1\n";

const ReadFault kFaults[] = {
    {"MissingFileReadsAsEmpty", [](const std::string& d) { return d; }, [] {}, ""},
    {"UnreadableFile",
     [](const std::string& d) {
         WriteAll(d + "lunvestra.ini", kIni);
         ::chmod((d + "lunvestra.ini").c_str(), 0);
         return d;
     },
     &Sandbox::DropFileOverrides, "Permission denied"},
    {"DirectoryThatMayNotBeEntered",
     [](const std::string& d) {
         ::mkdir((d + "app").c_str(), 0755);
         WriteAll(d + "app/lunvestra.ini", kIni);
         ::chmod((d + "app").c_str(), 0);
         return d + "app/";
     },
     &Sandbox::DropFileOverrides, "Permission denied"},
    {"DirectoryInPlaceOfTheFile",
     [](const std::string& d) {
         ::mkdir((d + "lunvestra.ini").c_str(), 0755);
         return d;
     },
     [] {}, "Is a directory"},
    {"FileInPlaceOfTheDirectory",
     [](const std::string& d) {
         WriteAll(d + "app", kIni);
         return d + "app/";
     },
     [] {}, "Not a directory"},
    {"DescriptorsExhausted",
     [](const std::string& d) {
         WriteAll(d + "lunvestra.ini", kIni);
         return d;
     },
     &ExhaustDescriptors, "Too many open files"},
    {"Fifo",
     [](const std::string& d) {
         ::mkfifo((d + "lunvestra.ini").c_str(), 0644);
         return d;
     },
     [] {}, "Not a regular file"},
    {"LinkToDevZero",
     [](const std::string& d) {
         EXPECT_EQ(::symlink("/dev/zero", (d + "lunvestra.ini").c_str()), 0);
         return d;
     },
     [] {}, "Not a regular file"},
    {"LinkToDevFull",
     [](const std::string& d) {
         EXPECT_EQ(::symlink("/dev/full", (d + "lunvestra.ini").c_str()), 0);
         return d;
     },
     [] {}, "Not a regular file"},
    {"SparseTwoGiB", SparseFile(off_t{2} << 30), [] {}, "File larger than 16 MiB"},
    {"OneByteOverTheLimit", SparseFile((off_t{16} << 20) + 1), [] {}, "File larger than 16 MiB"},
    {"ExactlyAtTheLimitIsRead", SparseFile(off_t{16} << 20), [] {}, ""},
};

class ConfigReadFaultTest : public ::testing::TestWithParam<ReadFault> {};

// `setting` is the read the window makes at start-up and the check before its cycle.
TEST_P(ConfigReadFaultTest, SettingRaisesTheReadErrorAndDeliversNothing)
{
    const ReadFault& fault = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer, built in with it, checks each virtual call through a pipe of
    // its own; without a free descriptor it reports every one of them as a fault.
    if (std::string(fault.name) == "DescriptorsExhausted") {
        GTEST_SKIP() << "the sanitizers' own checks need free descriptors";
    }
#endif
    TempDir dir;
    const std::string appDir = fault.prepare(dir.path());
    TempDir sound;
    WriteAll(sound.path() + "lunvestra.ini", kIni);
    test::SandboxResult r = Sandbox::RunInChild(
        [&] {
            LimitMemory();
            // The undefined-behaviour sanitizer checks the object of a virtual call with a pipe
            // the first time it meets the object's type, a check that fails once the
            // descriptors have run out. One sound read first puts every type in its cache.
            {
                ConfigStore store;
                CountingSink sink;
                setting(store, sound.path(), sink);
            }
            fault.inChild();
            ConfigStore store;
            CountingSink sink;
            std::string outcome;
            try {
                setting(store, appDir, sink);
                outcome = "no error";
            } catch (const Error& e) {
                outcome = e.what();
            }
            return outcome + "|" + std::to_string(sink.calls) + "|" +
                   (store.IsOpen() ? "open" : "closed");
        },
        20);
    ::chmod(appDir.c_str(), 0755);  // so that the directory can be removed
    ASSERT_TRUE(r.ok) << r.error;
    if (*fault.reason == '\0') {
        EXPECT_EQ(r.value, "no error|" + std::to_string(1 + 60 + 1 + 3 * 60) + "|closed");
    } else {
        EXPECT_EQ(r.value,
                  "Unable to read " + appDir + "lunvestra.ini: " + fault.reason + "|0|closed");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigReadFaultTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<ReadFault>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// First run must not take a directory it cannot look into for one without the file.
TEST(ConfigReadFaultTest, FirstRunInADirectoryThatMayNotBeEnteredIsAReadError)
{
    TempDir dir;
    const std::string app = dir / "app/";
    ASSERT_EQ(::mkdir(app.c_str(), 0), 0);
    test::SandboxResult r = Sandbox::RunInChild([&] {
        Sandbox::DropFileOverrides();
        ConfigStore store;
        try {
            EnsureConfigFile(store, app);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    ::chmod(app.c_str(), 0755);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Unable to read " + app + "lunvestra.ini: Permission denied");
}

// A write never replaces what is not a regular file (through a link that could be a device
// node of the system) and never blocks on it.
TEST(ConfigReadFaultTest, WritesRefuseWhatIsNotARegularFileAndLeaveItInPlace)
{
    TempDir dir;
    const std::string fifo = dir / "fifo.ini";
    const std::string link = dir / "zero.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    test::SandboxResult r = Sandbox::RunInChild(
        [&] {
            LimitMemory();
            std::string errors;
            for (const std::string& path : {fifo, link}) {
                ConfigStore store;
                store.INIFile = path;
                store.Open();
                try {
                    store.WriteInteger("Settings", "View", 30);
                    errors += "no error;";
                } catch (const Error& e) {
                    errors += std::string(e.what()) + ";";
                }
                store.Close();
            }
            return errors;
        },
        20);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Unable to write to " + fifo + ": Not a regular file;Unable to write to " +
                           link + ": Not a regular file;");
    struct stat st;
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat("/dev/zero", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fifo.ini", "zero.ini"}));
}

}  // namespace
}  // namespace lunvestra
