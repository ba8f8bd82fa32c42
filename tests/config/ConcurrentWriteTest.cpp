// Several writers on one configuration file: copies of the program, the program and another
// tool, two Preferences saves. No finished write may be undone, a killed writer leaves nothing
// the next one does not clear up, and a file its user may not write stays as it is.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigStore.h"
#include "config/FirstRun.h"
#include "config/IniFile.h"
#include "config/StoreScope.h"
#include "platform/FileSystem.h"
#include "platform/IoError.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// A writer process: `count` writes of its own keys, one store use each, as a Preferences save
// makes them. Exits 0 when every write went through. A `runtimeDir` is its XDG_RUNTIME_DIR, where
// its locks then live.
pid_t StartWriter(const std::string& path, int writer, int count,
                  const std::string& runtimeDir = std::string())
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = 0;
        try {
            if (!runtimeDir.empty()) {
                ::setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
            }
            ConfigStore store;
            for (int i = 0; i < count; ++i) {
                StoreScope scope(store, path);
                store.WriteInteger("Writer" + std::to_string(writer), "W" + std::to_string(i), i);
            }
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    return pid;
}

int WaitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

TEST(ConcurrentWriteTest, TwoWriterProcessesUndoNoFinishedWrite)
{
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    WriteAll(path, "[Settings]\nView=60\nRefresh=10000\n");
    constexpr int kWrites = 150;
    const pid_t a = StartWriter(path, 1, kWrites);
    const pid_t b = StartWriter(path, 2, kWrites);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitFor(a), 0);
    EXPECT_EQ(WaitFor(b), 0);

    ConfigStore store;
    StoreScope scope(store, path);
    int missing = 0;
    for (int writer : {1, 2}) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string section = "Writer" + std::to_string(writer);
            if (store.ReadInteger(section, "W" + std::to_string(i), -1) != i) {
                ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0) << "finished writes were undone";
    EXPECT_EQ(store.ReadInteger("Settings", "Refresh", 0), 10000);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.ini"});
}

// Gives the file a modification time `seconds` ago.
void Age(const std::string& path, int seconds)
{
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What killed writers left is removed once it has stood for a minute, and only then: a writer
// that locks elsewhere may be writing a fresh one (see TwoCopiesThatLockInDifferentPlaces...).
TEST(ConcurrentWriteTest, TheNextWriterRemovesWhatKilledWritersLeft)
{
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    WriteAll(path, "[Settings]\nView=60\n");

    // Real kills at random points of a writer's work.
    std::mt19937 random(20261222);
    for (int round = 0; round < 40; ++round) {
        const pid_t writer = StartWriter(path, round, 1000);
        ASSERT_GT(writer, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(writer, SIGKILL);
        WaitFor(writer);
    }
    for (const std::string& name : dir.Names()) {
        if (name != "lunvestra.ini") {
            Age(dir / name, 61);
        }
    }
    // A killed writer's from two minutes ago, a live writer's of this very moment, another
    // account's, and names that are not ours (an editor's swap file, a file of another name).
    WriteAll(dir / ".lunvestra.ini.lunvestra-Ab12Cd", "[Settings]\nView=");
    Age(dir / ".lunvestra.ini.lunvestra-Ab12Cd", 120);
    WriteAll(dir / ".lunvestra.ini.lunvestra-Fresh1", "[Settings]\nView=");
    std::vector<std::string> kept = {".lunvestra.ini.lunvestra-Ab12Cde",
                                     ".lunvestra.ini.lunvestra-Fresh1"};
    if (::geteuid() == 0) {
        WriteAll(dir / ".lunvestra.ini.lunvestra-Theirs", "[Settings]\nView=");
        Age(dir / ".lunvestra.ini.lunvestra-Theirs", 120);
        ASSERT_EQ(::lchown((dir / ".lunvestra.ini.lunvestra-Theirs").c_str(), 65534, 65534), 0);
        kept.push_back(".lunvestra.ini.lunvestra-Theirs");
    }
    for (const char* name : {".lunvestra.ini.swp", ".other.ini.lunvestra-Ab12Cd",
                             ".lunvestra.ini.lunvestra-Ab12Cde"}) {
        WriteAll(dir / name, "not ours");
        Age(dir / name, 120);
    }
    kept.insert(kept.end(), {".lunvestra.ini.swp", ".other.ini.lunvestra-Ab12Cd", "lunvestra.ini"});

    ConfigStore store;
    {
        StoreScope scope(store, path);
        store.WriteInteger("Settings", "View", 30);
    }
    EXPECT_EQ(dir.Names(), kept);
    StoreScope scope(store, path);
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 30);
}

// Copies started with different runtime directories (or root beside the user) lock in different
// places; each must leave the other's temporary file alone while it is being written.
TEST(ConcurrentWriteTest, TwoCopiesThatLockInDifferentPlacesKeepEachOthersTemporaries)
{
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    WriteAll(path, "[Settings]\nView=60\nRefresh=10000\n");
    std::vector<std::string> runtimes;
    for (const char* name : {"runtime-a", "runtime-b"}) {
        runtimes.push_back(dir / name);
        ASSERT_EQ(::mkdir(runtimes.back().c_str(), 0700), 0);
    }
    constexpr int kWrites = 150;
    const pid_t a = StartWriter(path, 1, kWrites, runtimes[0]);
    const pid_t b = StartWriter(path, 2, kWrites, runtimes[1]);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(WaitFor(a), 0) << "a write of copy A failed";
    EXPECT_EQ(WaitFor(b), 0) << "a write of copy B failed";
    for (const std::string& runtime : runtimes) {
        EXPECT_FALSE(std::filesystem::is_empty(runtime + "/lunvestra")) << "locked elsewhere";
    }
}

// A child of the test that holds the writers' lock of `path` until it is killed.
pid_t StartLockHolder(const std::string& path)
{
    int ready[2];
    if (::pipe(ready) != 0) {
        return -1;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            std::unique_ptr<FileLock> lock = SystemFileSystem().LockForWriting(path, 0);
            [[maybe_unused]] ssize_t n = ::write(ready[1], "x", 1);
            for (;;) {
                ::pause();
            }
        } catch (...) {
            ::_exit(1);
        }
    }
    ::close(ready[1]);
    char c = 0;
    const bool held = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!held) {
        WaitFor(pid);
        return -1;
    }
    return pid;
}

TEST(ConcurrentWriteTest, AWriterThatCannotHaveTheLockWritesNothingAndSaysWhoHoldsIt)
{
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    const std::string before = "[Settings]\nView=60\n";
    WriteAll(path, before);
    const pid_t holder = StartLockHolder(path);
    ASSERT_GT(holder, 0);

    IniFile file(SystemFileSystem(), path);
    file.SetLockTimeout(20);
    try {
        file.WriteEntry("Settings", "View", "30");
        ADD_FAILURE() << "wrote while another writer held the lock";
    } catch (const Error& e) {
        const std::string what = e.what();
        const std::string says = "Unable to write to " + path +
                                 ": another process of this user (pid " + std::to_string(holder) +
                                 ") has held the lock ";
        EXPECT_EQ(what.substr(0, says.size()), says) << what;
        EXPECT_EQ(what.substr(what.size() - 20), ".lock for over 20 ms") << what;
    }
    EXPECT_EQ(ReadAll(path), before);

    ::kill(holder, SIGKILL);  // a killed holder's lock goes with it
    WaitFor(holder);
    file.WriteEntry("Settings", "View", "30");
    EXPECT_EQ(ReadAll(path), "[Settings]\nView=30\n");
}

// Whether a descriptor of this process is open on `path`.
bool ThisProcessHasOpen(const std::string& path)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) {
            return true;
        }
    }
    return false;
}

// A cleaner of the runtime directory removes the lock file while a writer waits on it: once the
// holder ends, the waiter must lock the file the name now leads to, or the next writer, who opens
// that new file, would write beside it.
TEST(ConcurrentWriteTest, AWriterWhoseLockFileWasRemovedWhileItWaitedTakesTheNewOne)
{
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    WriteAll(path, "[Settings]\nView=60\n");
    const pid_t holder = StartLockHolder(path);
    ASSERT_GT(holder, 0);

    // The lock's own path, as the refusal names it.
    std::string lockPath;
    try {
        SystemFileSystem().LockForWriting(path, 0);
        FAIL() << "took the lock its holder has";
    } catch (const IoError& e) {
        const std::string what = e.what();
        const std::string before = "has held the lock ";
        const size_t at = what.find(before);
        ASSERT_NE(at, std::string::npos) << what;
        lockPath = what.substr(at + before.size(), what.find(" for over ") - at - before.size());
    }

    std::atomic<bool> locked{false}, release{false};
    std::thread waiter([&] {
        std::unique_ptr<FileLock> lock = SystemFileSystem().LockForWriting(path, 60000);
        locked = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (!ThisProcessHasOpen(lockPath)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(::unlink(lockPath.c_str()), 0);
    ::kill(holder, SIGKILL);
    WaitFor(holder);
    while (!locked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    EXPECT_THROW(SystemFileSystem().LockForWriting(path, 50), IoError)
        << "a second writer took the lock while the first held it";
    release = true;
    waiter.join();
    EXPECT_NO_THROW(SystemFileSystem().LockForWriting(path, 0));
}

// A real second account, made for the test and removed after it.
class Neighbour {
public:
    Neighbour() : name_("lvnb" + std::to_string(::getpid()))
    {
        made_ = std::system(("useradd --no-create-home --shell /usr/sbin/nologin --user-group " +
                             name_ + " 2>/dev/null")
                                .c_str()) == 0;
    }
    ~Neighbour()
    {
        for (pid_t pid : holders_) {
            ::kill(pid, SIGKILL);
            WaitFor(pid);
        }
        if (made_) {
            [[maybe_unused]] int ignored = std::system(("userdel " + name_).c_str());
        }
    }
    bool made() const { return made_; }
    const std::string& name() const { return name_; }

    // Takes, as that account, an exclusive flock on every path it can open, and keeps them until
    // the end of the test. Returns the paths it locked, one a line.
    std::string LockEverything(const std::vector<std::string>& paths)
    {
        std::string script = "n=3; for f in";
        for (const std::string& p : paths) {
            script += " '" + p + "'";
        }
        script +=
            "; do eval \"exec $n<\\\"\\$f\\\"\" 2>/dev/null && flock -xn $n && echo \"$f\" && "
            "n=$((n+1)); done; echo ready; exec sleep 600";
        int out[2];
        if (::pipe(out) != 0) {
            return "no pipe";
        }
        std::fflush(nullptr);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execlp("setpriv", "setpriv", "--reuid", name_.c_str(), "--regid", name_.c_str(),
                     "--clear-groups", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        holders_.push_back(pid);
        std::string locked;
        char buffer[256];
        ssize_t n;
        while (locked.find("ready\n") == std::string::npos &&
               (n = ::read(out[0], buffer, sizeof buffer)) > 0) {
            locked.append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
        return locked;
    }

private:
    std::string name_;
    bool made_ = false;
    std::vector<pid_t> holders_;
};

// The store's user and another real account of the machine.
class AnotherAccountTest : public testing::Test {
protected:
    void SetUp() override
    {
        LUNVESTRA_REQUIRE(::geteuid() == 0, "root, to add an account and mount a private /tmp");
        LUNVESTRA_REQUIRE(std::system("command -v useradd setpriv flock >/dev/null") == 0,
                          "useradd, setpriv and flock");
        LUNVESTRA_REQUIRE(neighbour.made(), "useradd made no account");
    }

    Neighbour neighbour;
};

// Another account that may read the program's directory holds every lock it can take on it, its
// files and the directories around it: the first-run file and a Save go through all the same,
// without waiting for the lock's timeout.
TEST_F(AnotherAccountTest, ItsLocksNeverBlockTheFirstRunOrASave)
{
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // as a home directory is
    const std::string ini = dir / "lunvestra.ini";
    WriteAll(dir / "lunvestra.log", "header\n");
    // The places of the program's own locks, which that account cannot enter.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::vector<std::string> everything = {
        dir.path(), dir / "lunvestra.log", ini,
        "/tmp",     "/tmp/lunvestra-0",    runtime != nullptr ? runtime : "/run/user/0"};

    const std::string first = neighbour.LockEverything(everything);
    ASSERT_NE(first.find(dir.path() + "\n"), std::string::npos) << first;
    ASSERT_NE(first.find(dir / "lunvestra.log\n"), std::string::npos) << first;
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    {
        StoreScope scope(store, ini);
        EXPECT_EQ(store.ReadInteger("Set60", "TimeOut", 0), 3000) << "first-run file incomplete";
    }

    const std::string second = neighbour.LockEverything(everything);
    ASSERT_NE(second.find(ini + "\n"), std::string::npos) << second;
    std::printf("the other account locked:\n%s%s", first.c_str(), second.c_str());
    {
        StoreScope scope(store, ini);
        store.WriteString("Set1", "IP", "127.0.0.1");
        store.WriteBool("Set1", "Set", true);
    }
    StoreScope scope(store, ini);
    EXPECT_EQ(store.ReadString("Set1", "Ip", ""), "127.0.0.1");
    EXPECT_TRUE(store.ReadBool("Set1", "Set", false));
}

// Without a runtime directory the locks go to /tmp/lunvestra-UID; another account that took that
// name first gets nothing by it: the locks move to the user's own ~/.cache/lunvestra. In a
// private /tmp, so the name is free for the other account to take.
TEST_F(AnotherAccountTest, ALockDirectoryItTookInTmpGivesWayToOneInTheHome)
{
    test::SandboxResult r = test::Sandbox::RunInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=4m,mode=1777") != 0 ||
            ::mkdir("/tmp/home", 0700) != 0 || ::mkdir("/tmp/app", 0755) != 0) {
            throw std::runtime_error(std::string("private /tmp: ") + std::strerror(errno));
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
        ::setenv("HOME", "/tmp/home", 1);
        const std::string squat = "setpriv --reuid " + neighbour.name() + " --regid " +
                                  neighbour.name() +
                                  " --clear-groups mkdir -m 0777 /tmp/lunvestra-0";
        if (std::system(squat.c_str()) != 0) {
            throw std::runtime_error("the other account could not take /tmp/lunvestra-0");
        }
        ConfigStore store;
        EnsureConfigFile(store, "/tmp/app/");
        {
            StoreScope scope(store, "/tmp/app/lunvestra.ini");
            store.WriteInteger("Settings", "View", 30);
        }
        StoreScope scope(store, "/tmp/app/lunvestra.ini");
        return std::to_string(store.ReadInteger("Settings", "View", 0)) + " " +
               test::ListDir("/tmp/lunvestra-0") + "|" +
               std::to_string(std::filesystem::is_empty("/tmp/home/.cache/lunvestra"));
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "30 |0") << "the locks are in the home, none in the taken directory";
}

// The profile functions refuse a read-only file, for an administrator too; a rename would
// otherwise replace it.
TEST(ConcurrentWriteTest, AFileItsUserMayNotWriteKeepsItsBytes)
{
    const std::string before = "; keep\n[Settings]\nView=60\n";
    for (mode_t mode : {0444, 0400, 0555}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        const std::string path = dir / "lunvestra.ini";
        WriteAll(path, before);
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ConfigStore store;
        StoreScope scope(store, path);
        try {
            store.WriteInteger("Settings", "View", 30);
            ADD_FAILURE() << "a read-only file was replaced";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path + ": Permission denied");
        }
        EXPECT_EQ(ReadAll(path), before);
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.ini"});
    }
}

// Another user's file in a directory anyone may write: the rename would go through, but the
// file is not this user's to change.
TEST(ConcurrentWriteTest, AnotherUsersFileKeepsItsBytes)
{
    LUNVESTRA_REQUIRE(::geteuid() == 0, "root, to act as another user");
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir / "lunvestra.ini";
    const std::string before = "[Settings]\nView=60\n";
    WriteAll(path, before);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    test::SandboxResult r = test::Sandbox::RunInChild([&] {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
            throw std::runtime_error("cannot become nobody");
        }
        ConfigStore store;
        StoreScope scope(store, path);
        try {
            store.WriteInteger("Settings", "View", 30);
        } catch (const Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Unable to write to " + path + ": Permission denied");
    EXPECT_EQ(ReadAll(path), before);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
}

TEST(ConcurrentWriteTest, ARewriteKeepsTheFilesOwnerAndGroup)
{
    LUNVESTRA_REQUIRE(::geteuid() == 0, "root, to give the file another owner");
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    WriteAll(path, "[Settings]\nView=60\n");
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ConfigStore store;
    {
        StoreScope scope(store, path);
        store.WriteInteger("Settings", "View", 30);
    }
    EXPECT_EQ(ReadAll(path), "[Settings]\nView=30\n");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

}  // namespace
}  // namespace lunvestra
