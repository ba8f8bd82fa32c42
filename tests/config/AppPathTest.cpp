/*
 * Checks that the application directory follows the executable's path and not the working
 * directory. Two tests ask the real process, one of them comparing with /proc/self/exe. The last
 * feeds chosen paths through a fake file system.
 */
#include "config/AppPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "fakes/FakeFileSystem.h"

namespace lunvestra {
namespace {

TEST(AppPathTest, IsTheExecutablesDirectoryWithItsSeparator)
{
    const std::string dir = GetAppDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.front(), '/');
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(TAppPath().GetAppDir(), dir);

    // Appending the executable's own name yields the running executable.
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    const std::string self(exe);
    EXPECT_EQ(self.substr(0, dir.size()), dir);
    // No further separator after the directory means it is the immediate parent, not some higher
    // one.
    EXPECT_EQ(self.find('/', dir.size()), std::string::npos);
    struct stat a;
    struct stat b;
    // The name is fixed here, so the test binary must be called AppPathTest.
    ASSERT_EQ(::stat((dir + "AppPathTest").c_str(), &a), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
}

TEST(AppPathTest, DoesNotDependOnTheWorkingDirectory)
{
    const std::string before = GetAppDir();
    char cwd[PATH_MAX];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir("/"), 0);
    const std::string after = GetAppDir();
    // Goes back before comparing, so a mismatch does not leave later tests in the root directory.
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(after, before);
}

TEST(AppPathTest, IsWhatTheExecutablesPathHoldsUpToItsLastSeparator)
{
    // In "/lunvestra" the last separator is the first character, which leaves "/"; a " (deleted)"
    // suffix comes after the last separator and is cut off with the name.
    struct Case {
        const char* executable;
        const char* dir;
    } cases[] = {
        {"/opt/lunvestra/lib/lunvestra", "/opt/lunvestra/lib/"},
        {"/lunvestra", "/"},
        {"/home/op/my tools/lunvestra (deleted)", "/home/op/my tools/"},
        {"", "./"},  // the kernel told nothing: the working directory
        {"lunvestra", "./"},
    };
    for (const Case& c : cases) {
        test::FakeFileSystem fs;
        fs.executablePath = c.executable;
        EXPECT_EQ(TAppPath(fs).GetAppDir(), c.dir) << c.executable;
    }
}

}  // namespace
}  // namespace lunvestra
