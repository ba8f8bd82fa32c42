#include "config/NotifySettings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "config/FirstRun.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;
using test::WriteAll;

NotifySettings ReadFrom(const std::string& content)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", content);
    ConfigStore store;
    return ReadNotifySettings(store, dir.path());
}

TEST(NotifySettings, FirstRunFileAndMissingFileGiveTheDefaults)
{
    TempDir dir;
    ConfigStore store;
    EXPECT_EQ(ReadNotifySettings(store, dir.path()), (NotifySettings{true, 1}));
    EXPECT_TRUE(dir.Names().empty()) << "a read creates no file";

    EnsureConfigFile(store, dir.path());
    const std::string before = test::ReadAll(dir / "lunvestra.ini");
    EXPECT_EQ(ReadNotifySettings(store, dir.path()), (NotifySettings{true, 1}));
    EXPECT_EQ(test::ReadAll(dir / "lunvestra.ini"), before) << "a read writes nothing back";
    EXPECT_FALSE(store.IsOpen());
}

struct Case {
    const char* section;
    NotifySettings expected;
};

// Names the case by its section text in test listings.
void PrintTo(const Case& c, std::ostream* out)
{
    std::string text = c.section;
    for (char& ch : text) {
        ch = ch == '\n' ? ' ' : ch;
    }
    *out << text;
}

class NotifySettingsValues : public ::testing::TestWithParam<Case> {};

TEST_P(NotifySettingsValues, FollowTheFilesIntegerAndBooleanRules)
{
    EXPECT_EQ(ReadFrom(std::string("[Settings]\nView=60\n") + GetParam().section),
              GetParam().expected)
        << GetParam().section;
}

INSTANTIATE_TEST_SUITE_P(Cases, NotifySettingsValues,
                         ::testing::Values(Case{"[Notify]\nEnabled=0\nAfter=3\n", {false, 3}},
                                           Case{"[notify]\nenabled=2\nAFTER=0x0A\n", {true, 10}},
                                           Case{"[Notify]\nEnabled=-1\nAfter=$64\n", {true, 100}},
                                           Case{"[Notify]\nEnabled=no\nAfter=3 cycles\n",
                                                {true, 1}},
                                           Case{"[Notify]\nEnabled=\nAfter=\n", {true, 1}},
                                           Case{"[Notify]\nAfter=0\n", {true, 1}},
                                           Case{"[Notify]\nAfter=-5\n", {true, 1}},
                                           Case{"[Notify]\nAfter=101\n", {true, 100}},
                                           Case{"[Notify]\nAfter=2147483648\n", {true, 1}},
                                           Case{"[Other]\nEnabled=0\nAfter=7\n", {true, 1}}));

}  // namespace
}  // namespace lunvestra
