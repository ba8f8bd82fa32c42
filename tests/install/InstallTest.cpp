/*
 * Runs one end-to-end round of the package: cmake installs the build into a temporary prefix, the
 * result is compared with an exact list of paths, validated and started, and cmake then removes it
 * again by its manifest. Shell carries the external commands and returns their status and output,
 * while Tree and WithParents bring the found and the expected paths into the same form. The steps
 * depend on their order: the uninstall needs the manifest of the install, and the two user files
 * are written between them to show that they survive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;

constexpr const char* kAppId = "org.lunvestra.Lunvestra";
// Pixel sizes; each needs its own PNG under hicolor/NxN/apps, and the image itself must have that
// size.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

struct Outcome {
    // Stays -1 when the shell could not be started or a signal ended it, so it never equals an
    // expected status.
    int exitCode = -1;
    std::string out;  // standard output and error together
};

// Runs a shell command line with both outputs captured in a file of `scratch`.
Outcome Shell(const std::string& command, const test::TempDir& scratch)
{
    const std::string out = scratch.path() + "output";
    // The redirection binds to the last command of a list: in "cd / && check" only the check's
    // output is captured, and the path must be absolute because the directory has changed by then.
    // Each call overwrites the same file.
    const int status = std::system((command + " >'" + out + "' 2>&1").c_str());
    Outcome run;
    if (status != -1 && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = ReadAll(out);
    return run;
}

bool OnPath(const std::string& tool)
{
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep blanks and other shell characters literal; the path itself must not contain a
// single quote.
std::string Quoted(const std::string& path)
{
    return "'" + path + "'";
}

// Every file, link and directory under `root`, relative to it; the desktop's caches, which the
// refresh tools write when they exist, are left out.
std::set<std::string> Tree(const std::string& root)
{
    std::set<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        if (name == "mimeinfo.cache" || name == "icon-theme.cache") {
            continue;
        }
        // Worked out on the path text alone, so an installed link is listed under its own name and
        // not under its target's.
        entries.insert(e.path().lexically_relative(root).string());
    }
    return entries;
}

// Tree lists directories too, so the expected files need their ancestors: "bin/lunvestra" adds
// itself and "bin", then the parent path is empty and the loop ends.
std::set<std::string> WithParents(const std::set<std::string>& files)
{
    std::set<std::string> all;
    for (const std::string& file : files) {
        for (fs::path p = file; !p.empty(); p = p.parent_path()) {
            all.insert(p.string());
        }
    }
    return all;
}

// Width and height from a PNG's header chunk.
std::pair<int, int> PngSize(const std::string& path)
{
    const std::string bytes = ReadAll(path);
    // 24 bytes hold the signature (8), the chunk's length (4) and type (4), then width and height
    // (4 each). The result -1, -1 matches no icon size.
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0 || bytes.compare(12, 4, "IHDR") != 0) {
        return {-1, -1};
    }
    auto word = [&](size_t at) {
        int value = 0;
        for (size_t i = at; i < at + 4; ++i) {
            // Big-endian: the bytes 0, 0, 1, 0 give 256. Without the cast a byte from 128 up could
            // count as negative where char is signed.
            value = value * 256 + static_cast<unsigned char>(bytes[i]);
        }
        return value;
    };
    return {word(16), word(20)};
}

// Only set 1 is enabled, and it probes loopback, so the installed check can succeed without any
// other host.
std::string Ini()
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= 60; ++k) {
        ini += "[Set" + std::to_string(k) + "]\n";
        ini += k == 1 ? "Ip=127.0.0.1\nCaption=Loopback\nTimeOut=2000\nLogging=1\nSet=1\n"
                      : "Ip=0.0.0.0\nCaption=" + std::to_string(k) +
                            ":\nTimeOut=3000\nLogging=0\nSet=0\n";
    }
    return ini;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // PrepareTestNetwork runs only inside the namespace, and only then does it have a reason
        // to give; the next line picks the matching one.
        const bool ready = test::NetNamespace::Entered() && test::PrepareTestNetwork(why);
        LUNVESTRA_REQUIRE(ready, test::NetNamespace::Entered() ? why : test::NetNamespace::Why());
        for (const char* tool : {"desktop-file-validate", "appstreamcli"}) {
            LUNVESTRA_REQUIRE(OnPath(tool), std::string(tool) + " is not installed");
        }
    }

    // Must stay declared before prefix_, whose initializer reads this path.
    test::TempDir home_;
    // Kept apart from home_, so the captured output does not turn up when the whole home is listed
    // after the uninstall.
    test::TempDir scratch_;
    // A blank in the path: the desktop entry must quote it.
    const std::string prefix_ = home_.path() + "home of a user/.local/";
};

// From the build into a fresh prefix and out again, through the same steps as make install
// and make uninstall, with the real validators and the installed programs started through
// their links.
TEST_F(InstallTest, InstallsValidatesRunsAndUninstallsToTheUsersFiles)
{
    const std::string build = LUNVESTRA_BUILD_DIR;
    Outcome install = Shell(std::string(LUNVESTRA_CMAKE) + " --install " + Quoted(build) +
                                " --prefix " + Quoted(prefix_) + " --component lunvestra",
                            scratch_);
    ASSERT_EQ(install.exitCode, 0) << install.out;

    const std::string libDir = "lib/lunvestra/";
    const std::string desktop = std::string("share/applications/") + kAppId + ".desktop";
    const std::string metainfo = std::string("share/metainfo/") + kAppId + ".metainfo.xml";
    const std::string svg = std::string("share/icons/hicolor/scalable/apps/") + kAppId + ".svg";
    std::set<std::string> files = {libDir + "lunvestra",
                                   libDir + "lunvestra-check",
                                   "bin/lunvestra",
                                   "bin/lunvestra-check",
                                   desktop,
                                   metainfo,
                                   svg,
                                   "share/man/man1/lunvestra.1"};
    for (int size : kIconSizes) {
        const std::string png = "share/icons/hicolor/" + std::to_string(size) + "x" +
                                std::to_string(size) + "/apps/" + kAppId + ".png";
        files.insert(png);
        EXPECT_EQ(PngSize(prefix_ + png), std::make_pair(size, size)) << png;
    }
    // The build sets this flag; the second manual page is expected only when it is on.
    if (LUNVESTRA_MAN_PAGE) {
        files.insert("share/man/man1/lunvestra-check.1");
    }
    // Set equality catches a file too many as well as a missing one.
    EXPECT_EQ(Tree(prefix_), WithParents(files));

    for (const char* program : {"lunvestra", "lunvestra-check"}) {
        const fs::path link = prefix_ + "bin/" + program;
        EXPECT_TRUE(fs::is_symlink(link)) << link;
        // The target is relative to bin, so the link does not spell out the prefix.
        EXPECT_EQ(fs::read_symlink(link), fs::path("../lib/lunvestra") / program);
        const fs::path real = prefix_ + libDir + program;
        // symlink_status does not follow links, so the program must be a regular file itself and
        // not one more link.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << real;
        EXPECT_NE(fs::status(real).permissions() & fs::perms::owner_exec, fs::perms::none);
    }

    Outcome desktopCheck = Shell("desktop-file-validate " + Quoted(prefix_ + desktop), scratch_);
    EXPECT_EQ(desktopCheck.exitCode, 0) << desktopCheck.out;
    // A warning that leaves the exit status at 0 still fails here.
    EXPECT_EQ(desktopCheck.out, "");
    Outcome metainfoCheck =
        Shell("appstreamcli validate --no-net " + Quoted(prefix_ + metainfo), scratch_);
    EXPECT_EQ(metainfoCheck.exitCode, 0) << metainfoCheck.out;

    // What the validators do not look at: the names that tie the files together.
    const std::string entry = ReadAll(prefix_ + desktop);
    // The leading line break ties the match to the start of a line, so a key that merely ends in
    // Exec cannot satisfy it.
    EXPECT_NE(entry.find("\nExec=\"" + prefix_ + "bin/lunvestra\"\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find(std::string("\nIcon=") + kAppId + "\n"), std::string::npos) << entry;
    const std::string info = ReadAll(prefix_ + metainfo);
    // Plain string search: std::regex draws false warnings from GCC 12 under the sanitizers.
    const std::string open = "<launchable type=\"desktop-id\">";
    const size_t from = info.find(open);
    // Has to stop the test: the position is used for arithmetic next, which npos would make
    // meaningless.
    ASSERT_NE(from, std::string::npos) << info;
    const size_t start = from + open.size();
    const std::string launchable = info.substr(start, info.find("</launchable>", start) - start);
    EXPECT_TRUE(fs::exists(prefix_ + "share/applications/" + launchable)) << launchable;
    EXPECT_NE(info.find("<binary>lunvestra-check</binary>"), std::string::npos);
    EXPECT_NE(info.find("<release version=\"1.0.0\""), std::string::npos);

    // Started through its link from elsewhere, the check reads the configuration beside the
    // real executable; the user's files there stay through the uninstall.
    WriteAll(prefix_ + libDir + "lunvestra.ini", Ini());
    WriteAll(prefix_ + libDir + "lunvestra.log", "the user's log\r\n");
    Outcome check = Shell("cd / && " + Quoted(prefix_ + "bin/lunvestra-check"), scratch_);
    EXPECT_EQ(check.exitCode, 0) << check.out;
    // Takes the first line with its line break. If there is none, npos + 1 wraps to 0 and the
    // empty string fails the comparison.
    EXPECT_EQ(check.out.substr(0, check.out.find('\n') + 1), "1\tssUp\t127.0.0.1\tLoopback\n")
        << check.out;
    Outcome version = Shell(Quoted(prefix_ + "bin/lunvestra") + " --version", scratch_);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "Lunvestra 1.0.0\n");

    Outcome uninstall =
        Shell(std::string(LUNVESTRA_CMAKE) +
                  " -DMANIFEST=" + Quoted(build + "/install_manifest_lunvestra.txt") + " -P " +
                  Quoted(std::string(LUNVESTRA_SOURCE_DIR) + "/cmake/Uninstall.cmake"),
              scratch_);
    ASSERT_EQ(uninstall.exitCode, 0) << uninstall.out;
    const std::string home = "home of a user/";
    // Listing the whole home, not just the prefix, also shows anything left beside .local. The
    // library directory remains only because the two user files are in it.
    EXPECT_EQ(Tree(home_.path()), WithParents({home + ".local/" + libDir + "lunvestra.ini",
                                               home + ".local/" + libDir + "lunvestra.log"}));
    // Not even the caches are left where nothing else is.
    EXPECT_FALSE(fs::exists(prefix_ + "share"));
    EXPECT_EQ(ReadAll(prefix_ + libDir + "lunvestra.ini"), Ini());
    EXPECT_EQ(ReadAll(prefix_ + libDir + "lunvestra.log"), "the user's log\r\n");
}

}  // namespace
}  // namespace lunvestra
