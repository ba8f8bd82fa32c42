/*
 * Checks how the Family key of a [SetN] section is read, and how it combines with the host text to
 * decide whether IPv6 sockets are wanted. Sets builds an ini text with numbered sections; the
 * tests write it to a TempDir and read it back through a ConfigStore. ReadHostFamilies gives one
 * family per set number and can report bad values, while ReadIpv6Demand boils the whole file down
 * to two counts.
 */
#include "config/HostFamilies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/FirstRun.h"
#include "config/PreferencesFields.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;
using test::WriteAll;

// The element at index i becomes section Set(i + 1), so the order of the list gives the set
// numbers. A body must be empty or end in a newline, or the next header would run into its last
// line.
std::string Sets(const std::vector<std::string>& sections)
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (size_t i = 0; i < sections.size(); ++i) {
        ini += "[Set" + std::to_string(i + 1) + "]\n" + sections[i];
    }
    return ini;
}

TEST(HostFamilies, TheKeyPinsASetAndAnythingElseIsAnyWithOneLineNamingIt)
{
    TempDir dir;
    WriteAll(dir / "lunvestra.ini", Sets({"Family=4\n", "family=6\n", "Family=ANY\n", "Family=\n",
                                          "Family=ipv6\n", "", "Family= 6 \n"}));
    ConfigStore store;
    std::vector<std::string> said;
    const auto families = ReadHostFamilies(store, dir.path(), &said);
    // Expected for sets 1 to 7 in order. Key and word ignore case, and blanks around the value are
    // dropped, so " 6 " in set 7 still pins it to IPv6.
    const AddressFamily expected[] = {AddressFamily::V4,  AddressFamily::V6,  AddressFamily::Any,
                                      AddressFamily::Any, AddressFamily::Any, AddressFamily::Any,
                                      AddressFamily::V6};
    for (int k = 1; k <= 7; ++k) {
        // The result is indexed by set number, from 1, the expected array from 0.
        EXPECT_EQ(families[k], expected[k - 1]) << k;
    }
    for (int k = 8; k <= SetCount; ++k) {
        EXPECT_EQ(families[k], AddressFamily::Any) << k;
    }
    // One line for seven sets: the empty value of set 4 and the absent key of set 6 mean any
    // without a message.
    EXPECT_EQ(said, std::vector<std::string>{dir / "lunvestra.ini" +
                                             ": [Set5] Family \"ipv6\" is not 4, 6 or any; it is "
                                             "taken as any"});
    EXPECT_FALSE(store.IsOpen());
}

TEST(HostFamilies, TheProgramNeverWritesTheKeyAndASaveKeepsIt)
{
    TempDir dir;
    ConfigStore store;
    EnsureConfigFile(store, dir.path());
    EXPECT_EQ(test::ReadAll(dir / "lunvestra.ini").find("Family"), std::string::npos)
        << "the first-run file has no such key";

    std::string ini = test::ReadAll(dir / "lunvestra.ini");
    // 7 is the length of the header with its newline, so the header is put back with the key right
    // below it.
    ini.replace(ini.find("[Set2]\n"), 7, "[Set2]\nFamily=6\n");
    WriteAll(dir / "lunvestra.ini", ini);
    PreferencesMapping mapping;
    PreferencesFields fields = mapping.Show(store, dir.path(), 2, {});
    fields.address = "fd00::2";
    fields.enabled = true;
    mapping.Save(store, dir.path(), fields);
    EXPECT_EQ(ReadHostFamilies(store, dir.path())[2], AddressFamily::V6);
    const std::string saved = test::ReadAll(dir / "lunvestra.ini");
    // First and last match are equal when the key occurs once. They would also be equal if it were
    // gone, which the V6 read above rules out.
    EXPECT_EQ(saved.find("Family"), saved.rfind("Family")) << saved;
}

TEST(HostFamilies, Ipv6SocketsAreAskedForOnlyByEnabledSetsThatMayProbeIpv6)
{
    TempDir dir;
    ConfigStore store;
    EXPECT_EQ(ReadIpv6Demand(store, dir.path()), (Ipv6Demand{0, 0})) << "no file";

    WriteAll(dir / "lunvestra.ini",
             Sets({
                 "IP=127.0.0.1\nSet=1\n",               // IPv4
                 "IP=fd00::2\nSet=1\n",                 // needed
                 "IP= FD00:0::3 \nSet=1\n",             // needed
                 "IP=fd00::4\nSet=0\n",                 // disabled
                 "IP=fd00::5\nSet=1\nFamily=4\n",       // pinned to IPv4: does not resolve
                 "IP=fd00::zz\nSet=1\n",                // malformed
                 "IP=::ffff:127.0.0.1\nSet=1\n",        // an IPv4 host
                 "IP=host.example\nSet=1\n",            // a name: possible
                 "IP=host.example\nSet=1\nFamily=6\n",  // needed
                 "IP=host.example\nSet=1\nFamily=4\n",  // IPv4 only
                 "IP=10.0.0.1\nSet=1\nFamily=6\n",      // does not resolve
                 "IP=\nSet=1\n",                        // nothing to probe
             }));
    // Needed are sets 2, 3 and 9, hence 3. Possible is set 8 alone, hence 1: its name is not
    // pinned, so it may turn out to have an IPv6 address.
    EXPECT_EQ(ReadIpv6Demand(store, dir.path()), (Ipv6Demand{3, 1}));
    EXPECT_FALSE(store.IsOpen());
}

}  // namespace
}  // namespace lunvestra
