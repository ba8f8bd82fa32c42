// Several writers on one configuration file: copies of the program, the program and another
// tool, two Preferences saves. No finished write may be undone, a killed writer leaves nothing
// the next one does not clear up, and a file its user may not write stays as it is.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigStore.h"
#include "config/IniFile.h"
#include "config/StoreScope.h"
#include "platform/IoError.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// A writer process: `count` writes of its own keys, one store use each, as a Preferences save
// makes them. Exits 0 when every write went through.
pid_t StartWriter(const std::string& path, int writer, int count)
{
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int status = 0;
        try {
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
            // Appended: GCC 12 takes "W" + std::string&& for an overlapping copy when
            // optimising (a known false -Wrestrict).
            if (store.ReadInteger(section, std::string("W").append(std::to_string(i)), -1) != i) {
                ++missing;
            }
        }
    }
    EXPECT_EQ(missing, 0) << "finished writes were undone";
    EXPECT_EQ(store.ReadInteger("Settings", "Refresh", 0), 10000);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.ini"});
}

TEST(ConcurrentWriteTest, TheNextWriterRemovesWhatKilledWritersLeft)
{
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    WriteAll(path, "[Settings]\nView=60\n");
    // What a writer killed between creating and renaming its temporary file leaves, and names
    // that are not ours (an editor's swap file, a file of another name).
    WriteAll(dir / ".lunvestra.ini.lunvestra-Ab12Cd", "[Settings]\nView=");
    WriteAll(dir / ".lunvestra.ini.swp", "editor");
    WriteAll(dir / ".other.ini.lunvestra-Ab12Cd", "other");
    WriteAll(dir / ".lunvestra.ini.lunvestra-Ab12Cde", "longer");

    // Real kills at random points of a writer's work.
    std::mt19937 random(20261222);
    for (int round = 0; round < 40; ++round) {
        const pid_t writer = StartWriter(path, round, 1000);
        ASSERT_GT(writer, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + random() % 3000));
        ::kill(writer, SIGKILL);
        WaitFor(writer);
    }

    ConfigStore store;
    {
        StoreScope scope(store, path);
        store.WriteInteger("Settings", "View", 30);
    }
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{".lunvestra.ini.lunvestra-Ab12Cde", ".lunvestra.ini.swp",
                                        ".other.ini.lunvestra-Ab12Cd", "lunvestra.ini"}));
    StoreScope scope(store, path);
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 30);
}

TEST(ConcurrentWriteTest, AWriterThatCannotHaveTheLockWritesNothing)
{
    TempDir dir;
    const std::string path = dir / "lunvestra.ini";
    const std::string before = "[Settings]\nView=60\n";
    WriteAll(path, before);
    const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    IniFile file(SystemFileSystem(), path);
    file.SetLockTimeout(20);
    try {
        file.Write("Settings", "View", "30");
        ADD_FAILURE() << "wrote while another writer held the lock";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
    }
    EXPECT_EQ(ReadAll(path), before);

    ::close(held);
    file.Write("Settings", "View", "30");
    EXPECT_EQ(ReadAll(path), "[Settings]\nView=30\n");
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
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path);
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
    EXPECT_EQ(r.value, "Unable to write to " + path);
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
