/*
 * Drives ChoosePrivateDirectory over a faked file system and environment, and checks which
 * directory it picks and what it says about the ones it passed over. Each table case starts from a
 * fresh Session(), bends it through its stage function and compares the choice with the expected
 * path. The cases fix the order of preference: the runtime directory, then a per-user name under
 * TMPDIR or /tmp, then the cache in the home. A second test reads the fake's record of mkdir
 * calls, which pins down what may be created on the way.
 */
#include "platform/PrivateDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fakes/FakeDirectoryCalls.h"

namespace lunvestra {
namespace {

using test::FakeDirectoryCalls;

// A user 1000 with a private runtime directory, the sticky /tmp and a home, as a session has.
FakeDirectoryCalls Session()
{
    FakeDirectoryCalls calls;
    calls.Directory("/", 0, 0755);
    calls.Directory("/run/user", 0, 0755);
    calls.Directory("/run/user/1000", 1000, 0700);
    // The leading 1 is the sticky bit: everyone may write here, but one account cannot rename or
    // remove another's entries. Without that bit, 0777 is refused below.
    calls.Directory("/tmp", 0, 01777);
    calls.Directory("/home/u", 1000, 0755);
    calls.Directory("/home/u/.cache", 1000, 0700);
    // TMPDIR is left unset, so a case that erases XDG_RUNTIME_DIR falls to /tmp unless it sets
    // TMPDIR itself.
    calls.environment = {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"HOME", "/home/u"}};
    return calls;
}

struct Case {
    const char* name;
    std::function<void(FakeDirectoryCalls&)> stage;
    // Empty when no place qualifies; the check of the made directory is then skipped.
    std::string chosen;
    std::string why = {};  // checked when not empty
};

TEST(PrivateDirectoryTest, OnePolicyChoosesWhereOnlyTheUserCanReach)
{
    // The user id is part of the name because accounts share /tmp.
    const std::string tmp = "/tmp/lunvestra-1000";
    const std::string home = "/home/u/.cache/lunvestra";
    const Case cases[] = {
        {"a private runtime directory", [](FakeDirectoryCalls&) {}, "/run/user/1000/lunvestra"},
        {"a link as the runtime directory",
         [](FakeDirectoryCalls& c) {
             // The target would qualify by itself, owned by 1000 with mode 0700, so falling back
             // to tmp shows that the link is what gets refused.
             c.Directory("/run/user/real", 1000, 0700);
             c.Link("/run/user/1000", "/run/user/real");
         },
         tmp},
        {"a runtime directory the group may enter",
         [](FakeDirectoryCalls& c) { c.Directory("/run/user/1000", 1000, 0750); }, tmp},
        {"another account's runtime directory",
         [](FakeDirectoryCalls& c) { c.Directory("/run/user/1000", 2000, 0700); }, tmp},
        {"a relative runtime directory",
         [](FakeDirectoryCalls& c) { c.environment["XDG_RUNTIME_DIR"] = "run"; }, tmp},
        {"TMPDIR without a runtime directory",
         [](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             // The trailing slash must not be doubled: the result is /home/u/tmp/lunvestra-1000.
             c.environment["TMPDIR"] = "/home/u/tmp/";
             c.Directory("/home/u/tmp", 1000, 0700);
         },
         "/home/u/tmp/lunvestra-1000"},
        {"the temporary name another account took",
         [&](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             c.Directory(tmp, 2000, 0700);
         },
         home},
        {"the temporary name open to the group",
         [&](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             c.Directory(tmp, 1000, 0770);
         },
         home},
        {"a TMPDIR anyone may write, not sticky",
         [](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             c.environment["TMPDIR"] = "/srv/tmp";
             c.Directory("/srv/tmp", 0, 0777);
         },
         home},
        {"a TMPDIR its group may write, not sticky",
         [](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             c.environment["TMPDIR"] = "/srv/tmp";
             c.Directory("/srv/tmp", 0, 0775);
         },
         home},
        {"a sticky TMPDIR of another account's, who may rename in it",
         [](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             c.environment["TMPDIR"] = "/srv/tmp";
             // The mode is the same as that of /tmp in Session(); only the owner differs, 2000
             // instead of 0, and that decides the case.
             c.Directory("/srv/tmp", 2000, 01777);
         },
         home},
        {"a cache that is a link to a directory of the user's",
         [&](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             c.Directory(tmp, 2000, 0700);
             c.Directory("/home/u/dots/cache", 1000, 0700);
             // Unlike the runtime directory, the cache may be a link if its target qualifies. The
             // choice keeps the path as spelled through the link.
             c.Link("/home/u/.cache", "/home/u/dots/cache");
         },
         home},
        {"no place at all",
         [&](FakeDirectoryCalls& c) {
             c.environment.erase("XDG_RUNTIME_DIR");
             // Without HOME there is no third place to try, and it adds no reason to the text.
             c.environment.erase("HOME");
             c.Directory(tmp, 2000, 0700);
         },
         "", tmp + " belongs to another account (user id 2000)"},
        {"every reason, in the order tried",
         [&](FakeDirectoryCalls& c) {
             c.Directory("/run/user/1000", 1000, 0755);
             // The link leads to a directory of the user's own and is still reported as not a
             // directory.
             c.Link(tmp, "/home/u");
             c.Directory("/home/u/.cache", 1000, 0775);
         },
         "",
         "/run/user/1000 is open to other users (mode 0755); " + tmp +
             " is not a directory; /home/u/.cache may be written by its group and is not sticky"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stages and the choice itself both change the fake, so no case may inherit another's
        // state.
        FakeDirectoryCalls calls = Session();
        c.stage(calls);
        const PrivateDirectoryChoice choice = ChoosePrivateDirectory(calls);
        EXPECT_EQ(choice.directory, c.chosen) << choice.why;
        if (!c.why.empty()) {
            EXPECT_EQ(choice.why, c.why);
        }
        if (!c.chosen.empty()) {
            // The chosen directory must exist on return. Mode 0700 & 077 is 0, while 0750 would
            // leave 050 and fail.
            const PathNode made = calls.Look(c.chosen);
            EXPECT_EQ(made.kind, PathNode::Directory);
            EXPECT_EQ(made.uid, 1000);
            EXPECT_EQ(made.mode & 077, 0u);
        }
    }
}

// A place already there is taken as it is; a missing one is made, and only the home's cache is
// made on the way.
TEST(PrivateDirectoryTest, MakesOnlyThePlaceItChoosesAndTheCacheOnTheWay)
{
    FakeDirectoryCalls calls = Session();
    calls.environment.erase("XDG_RUNTIME_DIR");
    calls.nodes.erase("/home/u/.cache");
    calls.Directory("/tmp/lunvestra-1000", 2000, 0700);
    EXPECT_EQ(ChoosePrivateDirectory(calls).directory, "/home/u/.cache/lunvestra");
    // The log holds attempts too: /tmp/lunvestra-1000 already exists and belongs to 2000, yet
    // mkdir is tried on it before the search moves on to the cache.
    EXPECT_EQ(calls.calls,
              (std::vector<std::string>{"mkdir /tmp/lunvestra-1000", "mkdir /home/u/.cache",
                                        "mkdir /home/u/.cache/lunvestra"}));
    calls.calls.clear();
    // The second call meets the directories the first one made and must accept them, giving the
    // same answer.
    EXPECT_EQ(ChoosePrivateDirectory(calls).directory, "/home/u/.cache/lunvestra");
    EXPECT_EQ(calls.Look("/home/u/.cache").mode, 0700u);
}

}  // namespace
}  // namespace lunvestra
