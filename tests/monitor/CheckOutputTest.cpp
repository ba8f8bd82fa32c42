/*
 * Pins down how a finished check becomes text and how that text reaches disk. The formatting tests
 * pass a hand-built CheckReport to FormatCheck and compare the Tabs, OpenMetrics and Json results
 * byte for byte, whole or in selected pieces. The file tests call WriteFileAtomically, mostly on
 * the real file system in a fresh TempDir, and then look at the content, the mode and the names
 * left in the directory. FakeFileSystem takes the place of the real one where a step has to fail
 * or a directory has to accept shorter names. The temporary names are shared ground:
 * TempNamePrefix must give each run the same prefix for a path, because a later run finds a killed
 * run's leftovers by it.
 */
#include "monitor/CheckOutput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/FakeFileSystem.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::FakeFileSystem;
using test::FsOp;
using test::ReadAll;
using test::WriteAll;

// Set 1 answered in 42 us, set 2 is silent, set 3 answered in 1.5 s with a caption that needs
// escaping; the rest are disabled.
CheckReport SampleReport()
{
    CheckReport report;
    // Sets are numbered from 1, so the index is the number that is printed. The "k:" captions show
    // up again in the expectations for set 60.
    for (int k = 1; k <= SetCount; ++k) {
        report.sets[k].caption = std::to_string(k) + ":";
        report.sets[k].address = "0.0.0.0";
    }
    // Field order: enabled, state, caption, configured address, probed address, round trip in
    // microseconds. A seventh field, the errno of a refused send, is left at its default here.
    report.sets[1] = {true, ssUp, "Loopback", "localhost", "127.0.0.1", 42};
    report.sets[2] = {true, ssNoReply, "Silent", "127.0.0.2", "127.0.0.2", 0};
    report.sets[3] = {true, ssUp, "Caf\xC3\xA9 \"A\\B\"", "host\nname", "127.0.0.3", 1'500'000};
    // Microseconds for the duration and milliseconds for the wall clock, so the formats print six
    // decimals (2.001234) and three (1798015506.123).
    report.cycleUs = 2'001'234;
    report.cycleWallMs = 1'798'015'506'123;
    return report;
}

// Compares the whole exposition, so the order of the families, their HELP, TYPE and UNIT lines and
// the closing # EOF are all fixed. Sets 4 to 60 are disabled and must add no sample at all.
TEST(CheckOutputTest, OpenMetricsExposition)
{
    const std::string labels1 = R"(set="1",caption="Loopback",address="localhost")";
    const std::string labels2 = R"(set="2",caption="Silent",address="127.0.0.2")";
    // Not a raw string like the two above, because the bytes of "é" are written as hex escapes.
    // The label value escapes the quote, the backslash and the newline with one backslash each.
    const std::string labels3 =
        "set=\"3\",caption=\"Caf\xC3\xA9 \\\"A\\\\B\\\"\",address=\"host\\nname\"";
    std::string expected =
        "# HELP lunvestra_up Whether the set's host answered its echo request in this cycle (1) "
        "or not (0).\n"
        "# TYPE lunvestra_up gauge\n"
        "lunvestra_up{" +
        labels1 +
        "} 1\n"
        "lunvestra_up{" +
        labels2 +
        "} 0\n"
        "lunvestra_up{" +
        labels3 +
        "} 1\n"
        "# HELP lunvestra_state The set's state in this cycle: 1 for the state it is in, 0 for "
        "the others.\n"
        "# TYPE lunvestra_state gauge\n";
    for (const auto& [labels, state] :
         {std::pair{labels1, ssUp}, std::pair{labels2, ssNoReply}, std::pair{labels3, ssUp}}) {
        // Each enabled set gets four samples, exactly one of them 1. Set 2 gives 0, 1, 0, 0 in
        // this order. There is no sample for ssDisabled, since disabled sets are left out.
        for (int32_t s : {ssUp, ssNoReply, ssUnresolved, ssOther}) {
            expected += "lunvestra_state{" + labels + ",state=\"" + SetStateName(s) + "\"} " +
                        (s == state ? "1" : "0") + "\n";
        }
    }
    // Set 2 has no round-trip sample: it did not answer, and its stored 0 would read as an instant
    // reply. 42 us comes out as 0.000042.
    expected +=
        "# HELP lunvestra_rtt_seconds Round-trip time of the set's echo in this cycle, for the "
        "sets that answered.\n"
        "# TYPE lunvestra_rtt_seconds gauge\n"
        "# UNIT lunvestra_rtt_seconds seconds\n"
        "lunvestra_rtt_seconds{" +
        labels1 +
        "} 0.000042\n"
        "lunvestra_rtt_seconds{" +
        labels3 +
        "} 1.500000\n"
        "# HELP lunvestra_cycle_duration_seconds How long the poll cycle of this check took.\n"
        "# TYPE lunvestra_cycle_duration_seconds gauge\n"
        "# UNIT lunvestra_cycle_duration_seconds seconds\n"
        "lunvestra_cycle_duration_seconds 2.001234\n"
        "# HELP lunvestra_cycle_timestamp_seconds When the poll cycle of this check sent its "
        "echoes, in seconds since the epoch.\n"
        "# TYPE lunvestra_cycle_timestamp_seconds gauge\n"
        "# UNIT lunvestra_cycle_timestamp_seconds seconds\n"
        "lunvestra_cycle_timestamp_seconds 1798015506.123\n"
        "# EOF\n";
    EXPECT_EQ(FormatCheck(SampleReport(), CheckFormat::OpenMetrics), expected);
}

// Unlike the metrics, the document also lists disabled sets, with null for what they do not have.
// Set 4 is the case with a send error, which appears as the system's text for EPERM while its
// state stays ssNoReply.
TEST(CheckOutputTest, JsonDocumentHasEverySet)
{
    CheckReport report = SampleReport();
    // A request a local firewall refused, to an IPv6 host.
    report.sets[4] = {true, ssNoReply, "Firewalled", "fd00::0:2", "fd00::2", 0, EPERM};
    const std::string json = FormatCheck(report, CheckFormat::Json);
    EXPECT_EQ(
        json.rfind("{\n  \"cycle_duration_seconds\": 2.001234,\n  \"cycle_timestamp_seconds\": "
                   "1798015506.123,\n  \"sets\": [\n",
                   0),
        0u);
    const char* lines[] = {
        R"({"number": 1, "enabled": true, "caption": "Loopback", "address": "localhost", )"
        R"("probed_address": "127.0.0.1", "state": "ssUp", "rtt_seconds": 0.000042, )"
        R"("send_error": null},)",
        R"({"number": 2, "enabled": true, "caption": "Silent", "address": "127.0.0.2", )"
        R"("probed_address": "127.0.0.2", "state": "ssNoReply", "rtt_seconds": null, )"
        R"("send_error": null},)",
        "{\"number\": 3, \"enabled\": true, \"caption\": \"Caf\xC3\xA9 \\\"A\\\\B\\\"\", "
        "\"address\": \"host\\u000aname\", \"probed_address\": \"127.0.0.3\", \"state\": "
        "\"ssUp\", \"rtt_seconds\": 1.500000, \"send_error\": null},",
        R"({"number": 4, "enabled": true, "caption": "Firewalled", "address": "fd00::0:2", )"
        R"("probed_address": "fd00::2", "state": "ssNoReply", "rtt_seconds": null, )"
        R"("send_error": "Operation not permitted"},)",
        R"({"number": 60, "enabled": false, "caption": "60:", "address": "0.0.0.0", )"
        R"("probed_address": null, "state": "ssDisabled", "rtt_seconds": null, )"
        R"("send_error": null})",
    };
    // The indent and the newline are part of the search, so an object must fill its line exactly.
    // A comma after set 60, or none after set 4, makes the search fail.
    for (const char* line : lines) {
        EXPECT_NE(json.find(std::string("    ") + line + "\n"), std::string::npos)
            << line << "\nin\n"
            << json;
    }
    EXPECT_EQ(json.substr(json.size() - 6), "  ]\n}\n");
}

TEST(CheckOutputTest, TabsAreTheDefaultLines)
{
    CheckReport report = SampleReport();
    // A tab inside a caption would look like a fifth column, so it is printed as a space.
    report.sets[4].caption = "tab\there";
    const std::string tabs = FormatCheck(report, CheckFormat::Tabs);
    EXPECT_EQ(tabs.rfind("1\tssUp\t127.0.0.1\tLoopback\n2\tssNoReply\t127.0.0.2\tSilent\n", 0), 0u);
    EXPECT_NE(tabs.find("\n4\tssDisabled\t\ttab here\n"), std::string::npos) << tabs;
    EXPECT_NE(tabs.find("\n60\tssDisabled\t\t60:\n"), std::string::npos);
}

TEST(CheckOutputTest, FormatNames)
{
    // Starts at a value other than the first one expected, so the Tabs result proves that the
    // parser wrote to it.
    CheckFormat format = CheckFormat::Json;
    EXPECT_TRUE(ParseCheckFormat("tsv", format));
    EXPECT_EQ(format, CheckFormat::Tabs);
    EXPECT_TRUE(ParseCheckFormat("openmetrics", format));
    EXPECT_EQ(format, CheckFormat::OpenMetrics);
    EXPECT_TRUE(ParseCheckFormat("json", format));
    EXPECT_EQ(format, CheckFormat::Json);
    // Names match exactly: the empty name, other letter case and a trailing space are refused.
    for (const char* bad : {"", "JSON", "prometheus", "json "}) {
        EXPECT_FALSE(ParseCheckFormat(bad, format)) << bad;
    }
}

// A value that is not UTF-8 reads as Windows-1252, whole, as the window shows it; then the
// format's escapes.
TEST(CheckOutputTest, TextReadsAsTheWindowShowsItAndIsEscaped)
{
    struct Case {
        const char* in;
        const char* label;
        const char* json;
    };
    const Case cases[] = {
        {"plain", "plain", "\"plain\""},
        {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\xE2\x82\xAC \xF0\x9F\x98\x80",
         "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"a\xFFz", "a\xC3\xBFz", "\"a\xC3\xBFz\""},                // stray byte
        {"\xC0\xAF", "\xC3\x80\xC2\xAF", "\"\xC3\x80\xC2\xAF\""},  // overlong "/"
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC",
         "\"\xC3\xAD\xC2\xA0\xE2\x82\xAC\""},  // surrogate
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC",
         "\"\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC\""},  // above U+10FFFF
        {"cut \xE2\x82", "cut \xC3\xA2\xE2\x80\x9A", "\"cut \xC3\xA2\xE2\x80\x9A\""},  // truncated
        {"q\"b\\n", "q\\\"b\\\\n", "\"q\\\"b\\\\n\""},
        {"line\nbreak\r\t", "line\\nbreak\r\t", "\"line\\u000abreak\\u000d\\u0009\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeLabelValue(c.in), c.label) << c.in;
        EXPECT_EQ(JsonString(c.in), c.json) << c.in;
    }
    // The explicit length of 5 keeps the NUL and the "!" after it; built from the bare literal,
    // the string would stop at "nul".
    EXPECT_EQ(JsonString(std::string("nul\0!", 5)), "\"nul\\u0000!\"");
}

// Every format names a set with a Windows-1252 caption and address alike: "Café €" at "hôte".
TEST(CheckOutputTest, EveryFormatNamesASetAsTheWindowShowsIt)
{
    CheckReport report;
    // E9, 80 and F4 are single Windows-1252 bytes and do not form valid UTF-8 here. The expected
    // strings below hold the same characters in UTF-8.
    report.sets[1] = {true, ssUp, "Caf\xE9 \x80", "h\xF4te", "127.0.0.1", 42};
    const std::string caption = "Caf\xC3\xA9 \xE2\x82\xAC";
    const std::string address = "h\xC3\xB4te";
    // The tab format prints the probed address and not the configured one, so only the caption can
    // be checked here.
    EXPECT_EQ(
        FormatCheck(report, CheckFormat::Tabs).rfind("1\tssUp\t127.0.0.1\t" + caption + "\n", 0),
        0u);
    EXPECT_NE(FormatCheck(report, CheckFormat::OpenMetrics)
                  .find("lunvestra_up{set=\"1\",caption=\"" + caption + "\",address=\"" + address +
                        "\"} 1\n"),
              std::string::npos);
    EXPECT_NE(FormatCheck(report, CheckFormat::Json)
                  .find("\"caption\": \"" + caption + "\", \"address\": \"" + address + "\""),
              std::string::npos);
}

// Two writes to one path: the first finds no file and must give 0644, the second finds one and
// must carry its mode over to the replacement.
TEST(CheckOutputTest, AtomicWriteReplacesTheFileAndKeepsItsMode)
{
    test::TempDir dir;
    const std::string path = dir / "lunvestra.prom";
    WriteFileAtomically(SystemFileSystem(), path, "first\n");
    EXPECT_EQ(ReadAll(path), "first\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "node_exporter runs as another user";

    // 0640 differs from the 0644 of a new file, so the check after the second write can tell a
    // kept mode from the default.
    chmod(path.c_str(), 0640);
    WriteFileAtomically(SystemFileSystem(), path, "second\n");
    EXPECT_EQ(ReadAll(path), "second\n");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.prom"}) << "no temporary left";
}

// The name itself is replaced, as mv replaces it: a link planted there must not turn the write
// onto the file it names, wherever that is and whether or not it exists.
TEST(CheckOutputTest, AtomicWriteReplacesASymlinkAndNeverFollowsIt)
{
    // The targets are an existing file, a name that does not exist, a directory, and an absolute
    // path outside the test directory. The relative ones resolve beside the link.
    for (const char* target : {"victim", "missing", "subdir", "/etc/passwd-does-not-exist"}) {
        SCOPED_TRACE(target);
        test::TempDir dir;
        WriteAll(dir / "victim", "precious\n");
        std::filesystem::create_directory(dir / "subdir");
        std::filesystem::create_symlink(target, dir / "out.prom");
        WriteFileAtomically(SystemFileSystem(), dir / "out.prom", "new\n");
        // symlink_status looks at the name itself, so a link that had survived would be reported
        // as a link even if it led to a regular file.
        EXPECT_TRUE(
            std::filesystem::is_regular_file(std::filesystem::symlink_status(dir / "out.prom")));
        EXPECT_EQ(ReadAll(dir / "out.prom"), "new\n");
        EXPECT_EQ(ReadAll(dir / "victim"), "precious\n");
        // The list has no "missing", so nothing was created through the dangling link. The empty
        // subdir checked next shows that the report was not moved into the directory the link
        // named.
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"out.prom", "subdir", "victim"}));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "subdir"));
        struct stat st {};
        ASSERT_EQ(stat((dir / "out.prom").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
}

// Whatever is not a regular file stays as it is and the write fails in the system's words.
TEST(CheckOutputTest, AtomicWriteRefusesWhatIsNoRegularFileAndLeavesIt)
{
    // `make` puts the obstacle at the given path, `type` is what must still be there after the
    // refused write, and `reason` is the end of the expected message.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::filesystem::file_type type;
        const char* reason;
    };
    const Case cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
         std::filesystem::file_type::fifo, "Not a regular file"},
        {"socket",
         [](const std::string& p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // The path and its terminating NUL must both fit in sun_path; the copy below takes
             // size() + 1 bytes.
             ASSERT_LT(p.size(), sizeof address.sun_path);
             std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
             // bind creates the socket's name in the directory, and the name stays there after the
             // descriptor is closed.
             ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             close(fd);
         },
         std::filesystem::file_type::socket, "Not a regular file"},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         std::filesystem::file_type::directory, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        const std::string path = dir / "out.prom";
        c.make(path);
        try {
            WriteFileAtomically(SystemFileSystem(), path, "new\n");
            // Reached only if the write did not throw. ADD_FAILURE does not end the test, so the
            // checks after the catch still run for this case.
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + path + ": " + c.reason);
        }
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), c.type);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.prom"}) << "no temporary left";
    }
}

// What killed runs left: removed only when it bears this file's temporary names, belongs to this
// user and has not changed for a minute (a live run's is seconds old at most).
TEST(CheckOutputTest, AtomicWriteRemovesOnlyItsOwnStaleTemporaries)
{
    test::TempDir dir;
    // Plants a file that was last modified `ageSeconds` ago. The times are set after the content,
    // because writing would make the file new again. With the limit at a minute, 120 counts as
    // stale and 5 as fresh.
    const auto plant = [&](const std::string& name, int ageSeconds) {
        WriteAll(dir / name, "half a rep");
        const timespec times[2] = {{time(nullptr) - ageSeconds, 0},
                                   {time(nullptr) - ageSeconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (dir / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    plant(".out.prom.lunvestra-Ab12Cd", 120);    // a killed run's: removed
    plant(".out.prom.lunvestra-Fresh1", 5);      // a run still writing: kept
    plant(".out.prom.lunvestra-Ab12Cde", 120);   // not a name a run makes: kept
    plant(".other.prom.lunvestra-Ab12Cd", 120);  // another file's: kept
    plant("out.prom.lunvestra-Ab12Cd", 120);     // kept
    std::filesystem::create_directory(dir / ".out.prom.lunvestra-Dir123");
    // Giving a file to another user takes root, so that case, and its entry in the expected list,
    // exist only then.
    const bool root = geteuid() == 0;
    if (root) {
        plant(".out.prom.lunvestra-Theirs", 120);  // another user's: kept
        // Changing the owner leaves the modification time alone, so the file is still old enough
        // and its owner is what keeps it.
        ASSERT_EQ(lchown((dir / ".out.prom.lunvestra-Theirs").c_str(), 65534, 65534), 0);
    }

    WriteFileAtomically(SystemFileSystem(), dir / "out.prom", "new\n");

    // Built in the order of the names' bytes, which is how the comparison expects them: "." sorts
    // before "o", and after the common prefix "A", "D", "F" and "T" follow one another. This is
    // why the root-only name is added before the two that start with "out".
    std::vector<std::string> kept = {".other.prom.lunvestra-Ab12Cd", ".out.prom.lunvestra-Ab12Cde",
                                     ".out.prom.lunvestra-Dir123", ".out.prom.lunvestra-Fresh1"};
    if (root) {
        kept.push_back(".out.prom.lunvestra-Theirs");
    }
    kept.insert(kept.end(), {"out.prom", "out.prom.lunvestra-Ab12Cd"});
    EXPECT_EQ(dir.Names(), kept);
    EXPECT_EQ(ReadAll(dir / "out.prom"), "new\n");
}

// The temporary name is longer than the file's own: a name near the directory's limit still
// works, and what a killed run of it left is still recognised and cleared up.
TEST(CheckOutputTest, AtomicWriteTakesEveryNameTheDirectoryTakes)
{
    // A temporary name adds 18 bytes to the file's own: a leading dot, ".lunvestra-" and six
    // characters. 230 gives 248 and fits into 255; 240 would give 258 and 255 would give 273, so
    // those two need a shortened prefix.
    for (size_t length : {size_t{230}, size_t{240}, size_t{255}}) {
        SCOPED_TRACE(length);
        test::TempDir dir;
        const std::string name = std::string(length - 5, 'n') + ".prom";
        const std::string path = dir / name;
        WriteFileAtomically(SystemFileSystem(), path, "first\n");
        EXPECT_EQ(ReadAll(path), "first\n");

        // Takes the prefix from the function and not from a literal, because for the longer names
        // it is a shortened one. The second write clears this file only if it arrives at the same
        // prefix.
        const std::string left = dir / (TempNamePrefix(path) + "Ab12Cd");
        WriteAll(left, "half a rep");
        ASSERT_TRUE(std::filesystem::exists(left)) << "the directory refused the name";
        const timespec old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, left.c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
        WriteFileAtomically(SystemFileSystem(), path, "second\n");
        EXPECT_EQ(ReadAll(path), "second\n");
        EXPECT_EQ(dir.Names(), std::vector<std::string>{name});
    }

    // A directory that takes shorter names (eCryptfs takes 143 bytes).
    test::TempDir dir;
    FakeFileSystem fs;
    // The name below is 138 + 5 = 143 bytes, exactly the limit, so an unshortened temporary name
    // would be 161. The real directory underneath may take that, so the test looks at the path the
    // fake recorded.
    fs.SetNameMax(143);
    const std::string name = std::string(138, 'n') + ".prom";
    WriteFileAtomically(fs, dir / name, "short limit\n");
    EXPECT_EQ(ReadAll(dir / name), "short limit\n");
    ASSERT_EQ(fs.TempPaths().size(), 1u);
    EXPECT_LE(BaseOf(fs.TempPaths()[0]).size(), 143u);
}

TEST(CheckOutputTest, LongNamesGetTemporaryNamesOfTheirOwnThatFit)
{
    // `a` and `b` share their first 249 bytes, so cutting alone would give both the same prefix.
    // `e` consists of two-byte characters, to show where the cut falls.
    const std::string a = std::string(250, 'a');
    const std::string b = std::string(249, 'a') + "b";
    std::string e;
    for (int i = 0; i < 120; ++i) {
        e += "\xC3\xA9";  // 240 bytes of "é"
    }
    // With the 18 added bytes even the 240-byte name needs 258, so every base here is shortened at
    // each of the three limits.
    for (size_t max : {size_t{255}, size_t{143}, size_t{40}}) {
        SCOPED_TRACE(max);
        for (const std::string& base : {a, b, e}) {
            const std::string prefix = TempNamePrefix("/d/" + base, max);
            // The 6 is for the characters that complete the name, as in "Ab12Cd".
            EXPECT_LE(prefix.size() + 6, max);
            EXPECT_TRUE(IsTempName(prefix + "Ab12Cd", prefix));
            EXPECT_EQ(prefix, TempNamePrefix("/d/" + base, max)) << "the same for every writer";
        }
        // Two files in one directory must not share a prefix, or a run for one would clear away
        // the leftovers of the other.
        EXPECT_NE(TempNamePrefix("/d/" + a, max), TempNamePrefix("/d/" + b, max));
        const std::string cut = TempNamePrefix("/d/" + e, max);
        const size_t tilde = cut.rfind('~');
        ASSERT_NE(tilde, std::string::npos);
        // The "~" stands where the name was cut. Index 0 is the leading dot, so tilde - 1 bytes of
        // the name were kept; for whole two-byte characters that is even, for example 10 bytes for
        // five of them with the "~" at index 11.
        EXPECT_EQ((tilde - 1) % 2, 0u) << "half a character";
    }
    // A name that fits is kept in full, without a "~", and the directory is not part of the
    // prefix.
    EXPECT_EQ(TempNamePrefix("/d/lunvestra.ini"), ".lunvestra.ini.lunvestra-");
}

TEST(CheckOutputTest, FailedWriteKeepsTheOldFileWholeAndLeavesNoTemporary)
{
    // Each step of the write fails once, from creating the temporary file to renaming it. The old
    // file must survive each of them, since nothing touches its name before the rename succeeds,
    // and from Write on there is a temporary file to remove as well.
    for (FsOp op : {FsOp::CreateTemp, FsOp::Write, FsOp::Sync, FsOp::Close, FsOp::Rename}) {
        test::TempDir dir;
        const std::string path = dir / "lunvestra.prom";
        WriteAll(path, "old metrics\n");
        FakeFileSystem fs;
        fs.Fail(op, ENOSPC);
        try {
            WriteFileAtomically(fs, path, "new metrics\n");
            ADD_FAILURE() << "no error for op " << static_cast<int>(op);
        } catch (const Error& e) {
            const std::string what = e.what();
            // The message starts with the path that was asked for, not the temporary one, and
            // contains the system's text for the error.
            EXPECT_EQ(what.rfind("Cannot write " + path + ": ", 0), 0u) << what;
            EXPECT_NE(what.find(std::strerror(ENOSPC)), std::string::npos) << what;
        }
        EXPECT_EQ(ReadAll(path), "old metrics\n") << static_cast<int>(op);
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"lunvestra.prom"}) << static_cast<int>(op);
    }
}

TEST(CheckOutputTest, MissingDirectoryIsAnErrorNamingTheFileAndTheDirectory)
{
    test::TempDir dir;
    WriteAll(dir / "file", "x");
    std::filesystem::create_directory(dir / "real");
    std::filesystem::create_symlink("real", dir / "link");
    // The reason names the first part of the path that stops the walk: for no/such/dir that is
    // "no". A link to a directory is followed, so the second case fails at "gone" below it, and a
    // regular file in a directory's place gives its own error.
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir / "no/such/dir/x.prom", "directory " + dir / "no: No such file or directory"},
        {dir / "link/gone/x.prom", "directory " + dir / "link/gone: No such file or directory"},
        {dir / "file/x.prom", "directory " + dir / "file: Not a directory"},
    };
    for (const auto& c : cases) {
        try {
            WriteFileAtomically(SystemFileSystem(), c.path, "x\n");
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write " + c.path + ": " + c.reason);
        }
    }
}

}  // namespace
}  // namespace lunvestra
