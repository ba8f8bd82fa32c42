/*
 * Drives ConfigStore through its life cycle, in which INIFile is set, Open binds the path, values
 * are read or written and Close ends the use, and then checks the returned values, the bytes on
 * disk and the directory listing. Tests on a real temporary directory pin the text format, links,
 * file modes and size limits. Others put FakeFileSystem underneath to record the order of
 * operations, inject errors or dictate the file's stamp, which decides whether a later use may
 * reuse text read before. The last group runs in a sandboxed child process, so that full disks and
 * read-only mounts are real. The warning handler is static state of ConfigStore, so a test that
 * sets it has to put it back.
 */
#include "config/ConfigStore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/StoreScope.h"
#include "fakes/FakeConsole.h"
#include "fakes/FakeFileSystem.h"
#include "platform/IoError.h"
#include "support/Sandbox.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::FakeFileSystem;
using test::FsOp;
using test::ListDir;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Records the warnings for one test and restores the default handler afterwards.
class WarningRecorder {
public:
    WarningRecorder()
    {
        // The handler captures this recorder and is installed for the class, not for one store. It
        // must be removed before the recorder dies, which the destructor does. Two recorders alive
        // at once would not stack: the later one takes over, and destroying either brings back the
        // default.
        ConfigStore::SetWarningHandler([this](const std::string& title, const std::string& text) {
            warnings.emplace_back(title, text);
        });
    }
    ~WarningRecorder() { ConfigStore::SetWarningHandler(nullptr); }
    std::vector<std::pair<std::string, std::string>> warnings;
};

// The message of the error that `f` throws, or "<no error>".
template <class F>
std::string ErrorOf(F&& f)
{
    // Catches only Error, the type the store raises. Any other exception passes through and fails
    // the calling test instead of being mistaken for an expected message.
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "<no error>";
}

// Each test gets a new fixture object and so its own directory, which lets tests compare the whole
// directory listing without seeing files of another test.
class ConfigStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: members are initialised in the order of their declaration, and this
    // initialiser uses dir.
    std::string path = dir / "lunvestra.ini";
};

TEST_F(ConfigStoreTest, MissingFileReadsAsEmpty)
{
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    EXPECT_TRUE(store.IsOpen());
    EXPECT_EQ(store.ReadString("Set1", "Ip", "dflt"), "dflt");
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 0);
    // A negative default comes back unchanged, so defaults are not clamped or treated as a sign of
    // a missing value.
    EXPECT_EQ(store.ReadInteger("Settings", "Refresh", -5), -5);
    // The same missing key is asked for with both defaults, which proves that the answer is the
    // default and not a fixed value.
    EXPECT_FALSE(store.ReadBool("Set1", "Set", false));
    EXPECT_TRUE(store.ReadBool("Set1", "Set", true));
    store.Close();
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(ListDir(dir.path()), "");  // a read never creates the file
}

TEST_F(ConfigStoreTest, WritesGoThroughAtOnceAndReadBack)
{
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    store.WriteInteger("Settings", "View", 60);
    EXPECT_EQ(ReadAll(path), "[Settings]\nView=60\n");  // in the file before Close
    store.WriteInteger("Settings", "Refresh", -1);
    store.WriteBool("Set1", "Set", true);
    store.WriteBool("Set1", "Logging", false);
    store.WriteString("Set1", "Caption", "Router: 1");
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 60);
    EXPECT_EQ(store.ReadInteger("Settings", "Refresh", 0), -1);
    EXPECT_TRUE(store.ReadBool("Set1", "Set", false));
    EXPECT_FALSE(store.ReadBool("Set1", "Logging", true));
    EXPECT_EQ(store.ReadString("Set1", "Caption", ""), "Router: 1");
    store.Close();
    // Keys stand in the order they were first written, new sections go to the end, and booleans
    // are stored as 1 and 0.
    EXPECT_EQ(ReadAll(path),
              "[Settings]\nView=60\nRefresh=-1\n[Set1]\nSet=1\nLogging=0\nCaption=Router: 1\n");
}

TEST_F(ConfigStoreTest, KeepsCommentsUnknownKeysBlankLinesAndCrlfByteForByte)
{
    const std::string before =
        "; hand-edited\r\n"
        "\r\n"
        "[Settings]\r\n"
        "View=60\r\n"
        "Refresh=10000\r\n"
        "Theme=dark\r\n"
        "\r\n"
        "# not a comment for Windows, kept all the same\r\n"
        "[Set1]\r\n"
        "Ip=0.0.0.0\r\n"
        "Caption=1:\r\n"
        "TimeOut=3000\r\n"
        "\r\n";
    WriteAll(path, before);
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    // The spelling differs from the file on purpose. The write has to find the existing line,
    // change its value in place and keep the spelling "Refresh" of the file, not append a second
    // entry.
    store.WriteInteger("settings", "REFRESH", 5000);
    store.WriteString("Set1", "IP", "192.0.2.1");
    // A key the section lacks goes after its last entry, TimeOut, and before the blank line that
    // closes the section. It takes the CRLF ending of the file, as the expected text shows.
    store.WriteBool("Set1", "Set", true);
    store.Close();
    EXPECT_EQ(ReadAll(path),
              "; hand-edited\r\n"
              "\r\n"
              "[Settings]\r\n"
              "View=60\r\n"
              "Refresh=5000\r\n"
              "Theme=dark\r\n"
              "\r\n"
              "# not a comment for Windows, kept all the same\r\n"
              "[Set1]\r\n"
              "Ip=192.0.2.1\r\n"
              "Caption=1:\r\n"
              "TimeOut=3000\r\n"
              "Set=1\r\n"
              "\r\n");
}

TEST_F(ConfigStoreTest, SectionsAndKeysCompareWithoutCase)
{
    WriteAll(path, "[set2]\nIp=10.0.0.2\n[SET1]\nIP=10.0.0.1\n");
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    EXPECT_EQ(store.ReadString("Set2", "IP", ""), "10.0.0.2");
    EXPECT_EQ(store.ReadString("Set1", "Ip", ""), "10.0.0.1");

    // A Save writes "IP": the section still holds a single address entry.
    store.WriteString("Set2", "IP", "10.0.0.22");
    EXPECT_EQ(store.ReadString("Set2", "Ip", ""), "10.0.0.22");
    EXPECT_EQ(store.ReadString("set2", "ip", ""), "10.0.0.22");
    store.Close();
    EXPECT_EQ(ReadAll(path), "[set2]\nIp=10.0.0.22\n[SET1]\nIP=10.0.0.1\n");
}

TEST_F(ConfigStoreTest, LongCaptionReadsAsItsFirst2047Bytes)
{
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    // At 3000 bytes the value is longer than the 2047 bytes a read returns, so the cut made on
    // reading can be told from one made on writing.
    const std::string caption(3000, 'c');
    store.WriteString("Set1", "Caption", caption);
    EXPECT_EQ(store.ReadString("Set1", "Caption", ""), caption.substr(0, 2047));
    // The file holds the whole value.
    EXPECT_NE(ReadAll(path).find(caption), std::string::npos);

    // A multi-byte UTF-8 value is cut back to its last complete sequence: "é" is 2 bytes.
    std::string accented;
    for (int i = 0; i < 1500; ++i) {
        accented += "\xC3\xA9";
    }
    store.WriteString("Set2", "Caption", "a" + accented);  // "é" straddles byte 2047
    // One byte for "a" plus 1023 sequences of 2 bytes gives exactly 2047, so the cut falls between
    // two characters and no further byte has to go.
    std::string read = store.ReadString("Set2", "Caption", "");
    EXPECT_EQ(read.size(), 2047u);
    EXPECT_EQ(read, ("a" + accented).substr(0, 2047));
    store.WriteString("Set3", "Caption", accented);  // byte 2047 would split an "é"
    // 2047 is odd and every character here takes 2 bytes: 1023 of them fill 2046 bytes, and byte
    // 2047 would be the first half of the next. The read drops that half and returns 2046 bytes.
    read = store.ReadString("Set3", "Caption", "");
    EXPECT_EQ(read.size(), 2046u);
    EXPECT_EQ(read, accented.substr(0, 2046));
    store.Close();
}

TEST_F(ConfigStoreTest, LineBreaksInValuesAreWrittenAsBlanks)
{
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    store.WriteInteger("Settings", "View", 60);
    // Written as it stands, this value would open a second [Settings] section with its own View.
    // With the break turned into a blank it stays one line, and the View read below is still 60.
    store.WriteString("Set1", "Caption", "x\n[Settings]\nView=30");
    // Section names get the same treatment as values. CR and LF are replaced one by one, so "\r\n"
    // becomes two blanks, both in the header and in the value.
    store.WriteString("Set1\r\n[Settings", "Ip", "a\r\nb");
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 60);
    EXPECT_EQ(store.ReadString("Set1", "Caption", ""), "x [Settings] View=30");
    store.Close();
    EXPECT_EQ(ReadAll(path),
              "[Settings]\nView=60\n[Set1]\nCaption=x [Settings] View=30\n"
              "[Set1  [Settings]\nIp=a  b\n");
}

TEST_F(ConfigStoreTest, NegativeIntegerIsStoredWithItsSignAndReadsBack)
{
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    store.WriteInteger("Set1", "TimeOut", -1);
    // The smallest 32-bit value is the edge case, since its magnitude 2147483648 does not fit into
    // an int32_t. Code that parsed the digits first and then applied the sign in that type would
    // overflow.
    store.WriteInteger("Set2", "TimeOut", INT32_MIN);
    EXPECT_EQ(store.ReadInteger("Set1", "TimeOut", 0), -1);
    EXPECT_EQ(store.ReadInteger("Set2", "TimeOut", 0), INT32_MIN);
    store.Close();
    EXPECT_EQ(ReadAll(path), "[Set1]\nTimeOut=-1\n[Set2]\nTimeOut=-2147483648\n");
}

TEST_F(ConfigStoreTest, BlankPathWarnsAndLeavesTheStoreWithoutAFile)
{
    for (const char* blank : {"", "   ", " \t "}) {
        SCOPED_TRACE(std::string("path \"") + blank + "\"");
        WarningRecorder recorder;
        FakeFileSystem fs;
        ConfigStore store(fs);
        store.INIFile = blank;
        store.Open();
        // ASSERT rather than EXPECT, because the lines below index the first warning and would
        // read past the end of an empty vector.
        ASSERT_EQ(recorder.warnings.size(), 1u);
        EXPECT_EQ(recorder.warnings[0].first, "Error");
        EXPECT_EQ(recorder.warnings[0].second, "INI file does not exist !!");
        EXPECT_FALSE(store.IsOpen());
        // After the refused Open the store acts as if it were closed: reads give back the caller's
        // default, and writes are dropped without an error. Callers therefore learn of the missing
        // path from the warning, not from an exception.
        EXPECT_EQ(store.ReadString("Set1", "Ip", "d"), "d");
        EXPECT_EQ(store.ReadInteger("Settings", "View", 7), 7);
        EXPECT_TRUE(store.ReadBool("Set1", "Set", true));
        EXPECT_NO_THROW(store.WriteString("Set1", "Ip", "1.2.3.4"));
        EXPECT_NO_THROW(store.WriteInteger("Settings", "View", 60));
        EXPECT_NO_THROW(store.WriteBool("Set1", "Set", true));
        EXPECT_NO_THROW(store.Close());
        EXPECT_TRUE(fs.Calls().empty()) << "the store touched the file system";
    }
}

TEST_F(ConfigStoreTest, WarningNobodyShowsGoesToStandardError)
{
    FakeFileSystem fs;
    test::FakeConsole console;
    ConfigStore store(fs, console);
    // INIFile is left as constructed, which counts as blank. With no handler installed, the title
    // and the text reach the console as one line joined by ": ". This relies on earlier tests
    // having reset the static handler.
    store.Open();
    EXPECT_EQ(console.Lines(), std::vector<std::string>{"Error: INI file does not exist !!"});
    EXPECT_FALSE(store.IsOpen());
}

TEST_F(ConfigStoreTest, OpenOnAnOpenStoreGoesOnWithTheBinding)
{
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    store.INIFile = dir / "other.ini";
    store.Open();  // still open: keeps the first binding
    // Goes to the path bound by the first Open. Changing INIFile takes effect only at an Open that
    // finds the store closed, and the listing below confirms that other.ini was not created.
    store.WriteInteger("Settings", "View", 30);
    store.Close();
    EXPECT_EQ(ReadAll(path), "[Settings]\nView=30\n");
    EXPECT_EQ(ListDir(dir.path()), "lunvestra.ini\n");
}

TEST_F(ConfigStoreTest, ANeverOpenedStoreTouchesNothing)
{
    FakeFileSystem fs;
    ConfigStore store(fs);
    store.INIFile = path;
    EXPECT_EQ(store.ReadInteger("Settings", "View", 9), 9);
    // Without an Open the write is dropped silently. Both checks below are needed: the fake shows
    // that no operation was attempted, and the listing that nothing went past the fake.
    store.WriteInteger("Settings", "View", 60);
    EXPECT_TRUE(fs.Calls().empty());
    EXPECT_EQ(ListDir(dir.path()), "");
}

TEST_F(ConfigStoreTest, EachWriteIsAFsyncedTemporaryFileRenamedOverTheFile)
{
    WriteAll(path, "[Settings]\nView=60\n");
    FakeFileSystem fs;
    ConfigStore store(fs);
    store.INIFile = path;
    store.Open();
    store.WriteInteger("Settings", "View", 30);
    store.WriteInteger("Settings", "Refresh", 1000);
    // The store still has to lock and read the file to find out that the text would not change, so
    // this write shows up in the expected list as the first four operations and then stops,
    // without a temporary file.
    store.WriteInteger("Settings", "Refresh", 1000);  // same text: nothing to write
    std::vector<std::string> ops;
    for (const auto& c : fs.Calls()) {
        ops.push_back(test::FsOpName(c.op));
    }
    // Under the writers' lock: stale temporary files, the file, the check that it may be
    // written and what the replacement keeps of it.
    const std::vector<std::string> oneWrite = {
        "ResolveLinks", "LockForWriting", "List", "ReadFile", "WriteRefusal", "Attributes",
        "CreateTemp",   "Write",          "Sync", "Close",    "Rename"};
    std::vector<std::string> expected = oneWrite;
    expected.insert(expected.end(), oneWrite.begin(), oneWrite.end());
    for (const char* op : {"ResolveLinks", "LockForWriting", "List", "ReadFile"}) {
        expected.push_back(op);
    }
    EXPECT_EQ(ops, expected);
    // Two temporary files for three writes, as the unchanged one created none.
    ASSERT_EQ(fs.TempPaths().size(), 2u);
    // rfind with position 0 tests for a prefix. The temporary file has to be in the directory of
    // the target because a rename cannot cross file systems.
    EXPECT_EQ(fs.TempPaths()[0].rfind(dir.path(), 0), 0u) << "temporary file in the same dir";

    // Empties the record so that the count below covers Close alone.
    fs.ClearCalls();
    store.Close();  // the directory is fsynced once, at Close
    ASSERT_EQ(fs.Calls().size(), 1u);
    EXPECT_EQ(fs.Calls()[0].op, FsOp::SyncDir);
    EXPECT_EQ(fs.Calls()[0].path, dir.path());
    EXPECT_EQ(ReadAll(path), "[Settings]\nView=30\nRefresh=1000\n");
    EXPECT_EQ(ListDir(dir.path()), "lunvestra.ini\n");
}

// One step of a write that is made to fail, with the error it gives and the text expected at the
// end of the message.
struct FailureCase {
    const char* name;
    FsOp op;
    int errnum;
    // Number of bytes written before the failure strikes. UINT64_MAX means no such limit, so the
    // operation fails at once.
    uint64_t afterBytes;
    const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

// Takes the directory and the path from ConfigStoreTest and adds the parameter. As a suite of its
// own it leaves the plain TEST_F tests without a parameter.
class ConfigStoreFailureTest : public ConfigStoreTest,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConfigStoreFailureTest, FailedWriteKeepsTheOldContentAndRemovesTheTemporaryFile)
{
    const FailureCase& c = GetParam();
    const std::string before = "; keep\r\n[Settings]\r\nView=60\r\nRefresh=10000\r\n";
    WriteAll(path, before);
    ::chmod(path.c_str(), 0640);
    FakeFileSystem fs;
    ConfigStore store(fs);
    store.INIFile = path;
    store.Open();
    // Armed after Open, so the fault hits the write under test. Fail returns the rule it has
    // added, which is narrowed below when the case sets a byte count.
    auto& failure = fs.Fail(c.op, c.errnum);
    if (c.afterBytes != UINT64_MAX) {
        failure.AfterBytes(c.afterBytes);
    }
    EXPECT_EQ(ErrorOf([&] { store.WriteInteger("Settings", "Refresh", 5000); }),
              "Unable to write to " + path + ": " + c.reason);
    EXPECT_EQ(ReadAll(path), before);
    EXPECT_EQ(ListDir(dir.path()), "lunvestra.ini\n") << "temporary file left behind";
    EXPECT_TRUE(store.IsOpen()) << "the store stays open after a failed write";
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mode was set to 0640, which differs from the 0644 a new file gets, so a file that had
    // been recreated during the failed write would show here.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Once the fault is gone the same store writes again.
    fs.ClearFailures();
    // Repeats the same change. It must reach the file now, which shows that the failed attempt did
    // not leave the store believing that the value was already written.
    store.WriteInteger("Settings", "Refresh", 5000);
    store.Close();
    EXPECT_EQ(ReadAll(path), "; keep\r\n[Settings]\r\nView=60\r\nRefresh=5000\r\n");
}

// The steps run in the order of a write, from its own read to the final rename. A failing read is
// also reported as "Unable to write to", since the caller asked for a write. The case that stops
// after 10 bytes leaves a partly filled temporary file to clean up.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, ConfigStoreFailureTest,
    ::testing::Values(
        FailureCase{"ReadFile", FsOp::ReadFile, EACCES, UINT64_MAX, "Permission denied"},
        FailureCase{"CreateTemp", FsOp::CreateTemp, EACCES, UINT64_MAX, "Permission denied"},
        FailureCase{"WriteAtOnce", FsOp::Write, EIO, UINT64_MAX, "Input/output error"},
        FailureCase{"WriteAfter10Bytes", FsOp::Write, ENOSPC, 10, "No space left on device"},
        FailureCase{"Fsync", FsOp::Sync, EIO, UINT64_MAX, "Input/output error"},
        FailureCase{"Close", FsOp::Close, EIO, UINT64_MAX, "Input/output error"},
        FailureCase{"Rename", FsOp::Rename, EXDEV, UINT64_MAX, "Invalid cross-device link"}),
    [](const ::testing::TestParamInfo<FailureCase>& testInfo) { return testInfo.param.name; });

TEST_F(ConfigStoreTest, FailedFirstWriteLeavesNoFile)
{
    FakeFileSystem fs;
    ConfigStore store(fs);
    store.INIFile = path;
    store.Open();
    // Five bytes get through before the disk counts as full. The empty listing below shows that
    // neither this fragment nor a truncated file under the real name is left.
    fs.Fail(FsOp::Write, ENOSPC).AfterBytes(5);
    EXPECT_EQ(ErrorOf([&] { store.WriteInteger("Settings", "View", 60); }),
              "Unable to write to " + path + ": No space left on device");
    EXPECT_EQ(ListDir(dir.path()), "");
    store.Close();
}

TEST_F(ConfigStoreTest, CloseNeverThrows)
{
    FakeFileSystem fs;
    ConfigStore store(fs);
    store.INIFile = path;
    store.Open();
    store.WriteInteger("Settings", "View", 60);
    // The directory sync is the one file system step left to Close. Its failure is swallowed, and
    // the content checked at the end is in place because the rename took place during the write.
    fs.Fail(FsOp::SyncDir, EIO);
    EXPECT_NO_THROW(store.Close());
    EXPECT_FALSE(store.IsOpen());
    // Closing a store that is already closed is allowed and does nothing harmful.
    EXPECT_NO_THROW(store.Close());
    EXPECT_EQ(ReadAll(path), "[Settings]\nView=60\n");
}

TEST_F(ConfigStoreTest, AReadErrorIsRaisedWithTheSystemsReasonAndTheStoreStaysUsable)
{
    WriteAll(path, "[Settings]\nView=60\n");
    FakeFileSystem fs;
    ConfigStore store(fs);
    store.INIFile = path;
    store.Open();
    // Times(1) lets the fault strike once, so the second read reaches the real file without the
    // fault having to be cleared.
    fs.Fail(FsOp::ReadFile, EIO).Times(1);
    EXPECT_EQ(ErrorOf([&] { store.ReadInteger("Settings", "View", 0); }),
              "Unable to read " + path + ": Input/output error");
    // Nothing of the failed read is kept: the next read tries the file again.
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 60);
    store.Close();
}

TEST_F(ConfigStoreTest, AUseReadsTheFileOnceUntilItWrites)
{
    WriteAll(path, "[Settings]\nView=60\nRefresh=10000\n[Set1]\nCaption=One\n");
    FakeFileSystem fs;
    ConfigStore store(fs);
    store.INIFile = path;
    store.Open();
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 60);
    // Answered from the text the first lookup read. The lookups up to here, ValueExists included,
    // share that one read, and a missing key does not cause another.
    EXPECT_EQ(store.ReadInteger("settings", "REFRESH", 0), 10000);
    EXPECT_EQ(store.ReadString("Set1", "Caption", ""), "One");
    EXPECT_TRUE(store.ValueExists("Set1", "caption"));
    EXPECT_FALSE(store.ValueExists("Set1", "TimeOut"));
    EXPECT_EQ(fs.CountOf(FsOp::ReadFile), 1);

    // One use sees one version of the file, even when another program edits it meanwhile.
    WriteAll(path, "[Settings]\nView=30\n");
    // The file now says 30, but the use goes on with the text it has, so values read together come
    // from the same version.
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 60);
    EXPECT_EQ(fs.CountOf(FsOp::ReadFile), 1);

    // A write starts from the file as it is now, and the reads after it see the result.
    store.WriteInteger("Settings", "Refresh", 5000);
    // 30 comes from the other program's edit. Had the write started from the text held in memory,
    // it would have put back View=60 and undone that edit.
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 30);
    EXPECT_EQ(store.ReadInteger("Settings", "Refresh", 0), 5000);
    // One read for the lookups at the top, one by the write and one for the two lookups after it
    // make 3.
    EXPECT_EQ(fs.CountOf(FsOp::ReadFile), 3);  // the write's own read, then one for the reads
    store.Close();

    // Nothing carries from one use to the next.
    WriteAll(path, "[Settings]\nView=60\n");
    store.Open();
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 60);
    EXPECT_FALSE(store.ValueExists("Settings", "Refresh"));
    store.Close();
    // The new Open made the store read again, 3 + 1 = 4, and both lookups of this use shared that
    // read.
    EXPECT_EQ(fs.CountOf(FsOp::ReadFile), 4);
}

// A version of a large file that settled long before it was read.
FileStamp SettledStamp()
{
    FileStamp stamp;
    stamp.device = 1;
    stamp.inode = 2;
    // One byte over the size up to which a file is read anew by each use. The stamp is made up:
    // the file the tests write has 17 bytes, but the store goes by the stamp it is given.
    stamp.size = ConfigStore::kCachedAboveBytes + 1;
    stamp.changeNs = 1'000'000'000;
    stamp.modifyNs = 900'000'000;
    // Ten times the settling time lies between the last change and the moment the stamp was taken,
    // so the version counts as settled and its text may be reused.
    stamp.takenNs = stamp.changeNs + 10 * ConfigStore::kSettledNs;
    return stamp;
}

// Two uses of one store; between them another program rewrites the file (Logging 1 becomes 0)
// and `between` says what the stamp shows of that or what else happens. Returns whether the
// second use saw the new text, and the reads made.
struct SecondUse {
    bool sawNewText = false;
    // Counts the reads of both uses together: 1 means that the second use took the text of the
    // first, 2 that it read the file again.
    int reads = 0;
    // Message of the error the second use raised, empty if there was none.
    std::string error;
};

// The callback gets a copy of the stamp, so an edit has no effect until it passes the stamp to
// SetStamp. It may also point `used` at another file for the second use.
template <class Between>
SecondUse UseTwice(const std::string& path, Between between)
{
    WriteAll(path, "[Set1]\nLogging=1\n");
    FakeFileSystem fs;
    ConfigStore store(fs);
    FileStamp stamp = SettledStamp();
    fs.SetStamp(stamp);
    {
        // The inner block ends the first use before the file is rewritten. Without it, the store
        // would still be open and would keep its binding and its text.
        StoreScope scope(store, path);
        EXPECT_TRUE(store.ReadBool("Set1", "Logging", false));
    }
    WriteAll(path, "[Set1]\nLogging=0\n");
    std::string used = path;
    between(stamp, fs, store, used);
    SecondUse result;
    try {
        StoreScope scope(store, used);
        // The new text holds Logging=0, so a false answer means that it was seen, and a true one
        // comes from the text kept from the first use.
        result.sawNewText = !store.ReadBool("Set1", "Logging", false);
    } catch (const Error& e) {
        result.error = e.what();
    }
    result.reads = fs.CountOf(FsOp::ReadFile);
    return result;
}

TEST_F(ConfigStoreTest, ALaterUseReadsTheFileAgainWhenItsStampChanged)
{
    // Each case changes one field of the stamp, so a comparison that forgot a field would fail in
    // exactly one row.
    struct Case {
        const char* change;
        void (*edit)(FileStamp&);
        bool reread;
    };
    const Case cases[] = {
        {"nothing", [](FileStamp&) {}, false},
        {"only the time the stamp is taken", [](FileStamp& s) { s.takenNs += 60'000'000'000; },
         false},
        {"another device", [](FileStamp& s) { ++s.device; }, true},
        {"another inode, as a rename over it gives", [](FileStamp& s) { ++s.inode; }, true},
        {"the size", [](FileStamp& s) { ++s.size; }, true},
        {"the change time", [](FileStamp& s) { ++s.changeNs; }, true},
        {"the modification time", [](FileStamp& s) { ++s.modifyNs; }, true},
    };
    for (const Case& c : cases) {
        SecondUse second =
            UseTwice(path, [&](FileStamp& stamp, FakeFileSystem& fs, ConfigStore&, std::string&) {
                c.edit(stamp);
                fs.SetStamp(stamp);
            });
        // In the rows without a reread the file has changed too, but its stamp does not show it.
        // Getting the old text there is the proof that the store reused what it had.
        EXPECT_EQ(second.sawNewText, c.reread) << c.change;
        EXPECT_EQ(second.reads, c.reread ? 2 : 1) << c.change;
    }
}

TEST_F(ConfigStoreTest, WhatALaterUseNeverReuses)
{
    using Between = std::function<void(FileStamp&, FakeFileSystem&, ConfigStore&, std::string&)>;
    const std::string other = dir / "other.ini";
    // Has the text that counts as new, so a store that matched the stamp alone, without the path,
    // would answer from the first file and be caught.
    WriteAll(other, "[Set1]\nLogging=0\n");
    const std::pair<const char*, Between> cases[] = {
        {"a file system that cannot tell", [](FileStamp&, FakeFileSystem& fs, ConfigStore&,
                                              std::string&) { fs.SetStamp(std::nullopt); }},
        {"another file with the same stamp",
         [&](FileStamp&, FakeFileSystem&, ConfigStore&, std::string& used) { used = other; }},
        {"a write in between",
         [](FileStamp&, FakeFileSystem&, ConfigStore& store, std::string& used) {
             // The write goes through the same store while the fake still reports the old stamp.
             // The later use must see the new text all the same, so the store may not hold on to
             // what it read before its own write.
             StoreScope scope(store, used);
             store.WriteString("Set2", "Caption", "x");
         }},
    };
    for (const auto& [what, between] : cases) {
        SecondUse second = UseTwice(path, between);
        EXPECT_TRUE(second.sawNewText) << what;
        EXPECT_EQ(second.error, "") << what;
    }
}

// What a stamp cannot vouch for is read whole by every use: a file of ordinary size, however
// settled its stamp, and a version that had not settled.
TEST_F(ConfigStoreTest, WhatEveryUseReadsAgain)
{
    // Each row breaks one condition for reuse and keeps the others. The two limits are exclusive:
    // a size equal to kCachedAboveBytes is still read every time, and a change exactly kSettledNs
    // before the stamp was taken does not yet count as settled.
    const std::pair<const char*, void (*)(FileStamp&)> cases[] = {
        {"a small file", [](FileStamp& s) { s.size = 18; }},
        {"a file of exactly 1 MiB", [](FileStamp& s) { s.size = ConfigStore::kCachedAboveBytes; }},
        {"a version that had not settled",
         [](FileStamp& s) { s.changeNs = s.takenNs - ConfigStore::kSettledNs; }},  // just inside
    };
    for (const auto& [what, edit] : cases) {
        SCOPED_TRACE(what);
        WriteAll(path, "[Set1]\nLogging=1\n");
        FakeFileSystem fs;
        ConfigStore store(fs);
        FileStamp stamp = SettledStamp();
        edit(stamp);
        fs.SetStamp(stamp);
        for (int use = 1; use <= 3; ++use) {
            StoreScope scope(store, path);
            EXPECT_TRUE(store.ReadBool("Set1", "Logging", false));
            // The number of reads equals the number of uses so far, 1, 2 and 3, though the stamp
            // stays the same throughout.
            EXPECT_EQ(fs.CountOf(FsOp::ReadFile), use);
        }
    }
}

// For real: after the first write through a shared mapping (which moves the file's times when
// the clean page is first written), later writes to the same page leave its stamp as it was
// until the system writes the page back; every cycle must still see what the file says.
TEST_F(ConfigStoreTest, AFileWrittenThroughASharedMappingIsReadAgainByEveryUse)
{
    const std::string text = "[Set1]\nLogging=0\n";
    WriteAll(path, text);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    void* map = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    // Points at the digit itself, offset 15: 7 bytes for "[Set1]" and its line end, then 8 for
    // "Logging=". Flipping it in place leaves the size of the file as it was.
    char* flag = static_cast<char*>(map) + text.find('0');
    *flag = '1';
    // Long enough for the version to count as settled.
    std::this_thread::sleep_for(std::chrono::nanoseconds(ConfigStore::kSettledNs) +
                                std::chrono::milliseconds(200));
    ConfigStore store;
    // Opens and ends a use of its own on every call, so two calls in a row show what the store
    // carries over. With 17 bytes the file is far below the size for reuse, hence a stamp that
    // stands still cannot hide an edit.
    const auto logging = [&] {
        StoreScope scope(store, path);
        return store.ReadBool("Set1", "Logging", false);
    };
    EXPECT_TRUE(logging());
    const std::optional<FileStamp> before = SystemFileSystem().Stamp(path);
    *flag = '0';
    EXPECT_FALSE(logging());
    *flag = '1';
    EXPECT_TRUE(logging());
    const std::optional<FileStamp> after = SystemFileSystem().Stamp(path);
    // A moved stamp is noted, not failed, because the system decides when it writes the page back.
    // The reads above have to be right in both cases.
    if (before && after && !after->SameVersion(*before)) {
        std::printf("note: the stamp moved meanwhile (the page was written back)\n");
    }
    ::munmap(map, text.size());
    ::close(fd);
}

TEST_F(ConfigStoreTest, AChangedFileThatCannotBeReadGivesTheReadErrorAsEver)
{
    SecondUse second =
        UseTwice(path, [](FileStamp& stamp, FakeFileSystem& fs, ConfigStore&, std::string&) {
            ++stamp.changeNs;  // as a chmod moves it
            fs.SetStamp(stamp);
            fs.Fail(FsOp::ReadFile, EACCES).Times(1);
        });
    // The first use has left the old text in the store, but with a changed stamp it no longer
    // counts. The caller gets the error and not the outdated value.
    EXPECT_EQ(second.error, "Unable to read " + path + ": Permission denied");
}

TEST_F(ConfigStoreTest, TheSystemStampsRegularFilesThroughTheirLinks)
{
    FileSystem& fs = SystemFileSystem();
    WriteAll(path, "[Set1]\nLogging=1\n");
    const std::optional<FileStamp> first = fs.Stamp(path);
    ASSERT_TRUE(first.has_value());
    // 7 bytes for the section line and 10 for "Logging=1" with its line end.
    EXPECT_EQ(first->size, 17u);
    // Settling is judged by the distance between these two times, so they have to be comparable,
    // with the change not later than the stamp.
    EXPECT_LE(first->changeNs, first->takenNs);
    // The two stamps were taken at different moments, so SameVersion must leave takenNs out of the
    // comparison.
    EXPECT_TRUE(fs.Stamp(path)->SameVersion(*first));

    const std::string link = dir / "link.ini";
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(fs.Stamp(link).has_value());
    EXPECT_TRUE(fs.Stamp(link)->SameVersion(*first));

    // A replacement renamed over it is another file.
    const std::string next = dir / "next.ini";
    // Created while the first file still exists, so the two cannot share an inode number and the
    // comparison after the rename is reliable.
    WriteAll(next, "[Set1]\nLogging=0\n");
    ASSERT_EQ(rename(next.c_str(), path.c_str()), 0);
    ASSERT_TRUE(fs.Stamp(path).has_value());
    EXPECT_NE(fs.Stamp(path)->inode, first->inode);

    EXPECT_FALSE(fs.Stamp(dir / "missing.ini").has_value());
    EXPECT_FALSE(fs.Stamp(dir.path()).has_value()) << "a directory";
    EXPECT_FALSE(fs.Stamp("/dev/null").has_value()) << "a device";
}

TEST_F(ConfigStoreTest, KeepsTheOldFilesModeAndGivesANewFile0644)
{
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    store.WriteInteger("Settings", "View", 60);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 strips the file type from st_mode and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ::chmod(path.c_str(), 0600);
    store.WriteInteger("Settings", "View", 30);
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A write puts a new file in place of the old one, so the 0600 set in between survives only
    // because the store carries the mode over. Otherwise a private file would become readable to
    // others at the next write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    store.Close();
}

TEST_F(ConfigStoreTest, FollowsASymlinkToItsTarget)
{
    const std::string real = dir / "real.ini";
    WriteAll(real, "[Settings]\nView=60\n");
    // The target is relative and has to be resolved against the directory of the link, not against
    // the current directory of the process.
    ASSERT_EQ(::symlink("real.ini", path.c_str()), 0);
    ConfigStore store;
    store.INIFile = path;
    store.Open();
    store.WriteInteger("Settings", "View", 30);
    EXPECT_EQ(store.ReadInteger("Settings", "View", 0), 30);
    store.Close();
    struct stat st;
    // lstat looks at the link itself. stat would follow it and could not tell a link from a file
    // that had been renamed over it.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(ReadAll(real), "[Settings]\nView=30\n");
}

// For real: a tmpfs that is full. The child writes, fills the disk, then fails a write.
TEST_F(ConfigStoreTest, FullDiskGivesTheWriteErrorAndKeepsTheFile)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string mnt = dir / "tiny";
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    const std::string ini = mnt + "/lunvestra.ini";
    test::SandboxResult r = test::Sandbox::Run([&] {
        test::Sandbox::MountTmpfs(mnt, 64 * 1024);
        ConfigStore store;
        store.INIFile = ini;
        store.Open();
        store.WriteInteger("Settings", "View", 60);
        // Makes the file larger than one 4096-byte block, so that a replacement cut short would
        // differ clearly from the original.
        store.WriteString("Set1", "Caption", std::string(5000, 'c'));
        const std::string before = ReadAll(ini);
        // Fill the rest of the file system.
        {
            FILE* f = std::fopen((mnt + "/filler").c_str(), "wb");
            std::string block(4096, 'f');
            // Runs until a block is not written in full, which happens once the tmpfs has no room
            // left.
            while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
            }
            if (f) {
                std::fclose(f);
            }
        }
        // The new content is much shorter than the old, yet the write fails, because the
        // replacement needs room of its own while the old file is still there.
        std::string error = ErrorOf([&] { store.WriteString("Set1", "Caption", "changed"); });
        store.Close();
        // The findings travel as one string because the parent checks them after the child has
        // ended. The listing also shows whether a temporary file was left.
        return error + "|" + (ReadAll(ini) == before ? "intact" : "CHANGED") + "|" + ListDir(mnt);
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Unable to write to " + ini +
                           ": No space left on device|intact|filler\nlunvestra.ini\n");
}

// For real: the directory is mounted read-only (EROFS even for root).
TEST_F(ConfigStoreTest, ReadOnlyDirectoryGivesTheWriteErrorAndKeepsTheFile)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    const std::string before = "[Settings]\nView=60\n";
    WriteAll(path, before);
    test::SandboxResult r = test::Sandbox::Run([&] {
        test::Sandbox::RemountReadOnly(dir.path());
        ConfigStore store;
        store.INIFile = path;
        store.Open();
        std::string error = ErrorOf([&] { store.WriteInteger("Settings", "View", 30); });
        // Reading has to go on working on a read-only mount, and after the failed write it must
        // give the 60 from the file, not the 30 that was refused.
        const std::string read = std::to_string(store.ReadInteger("Settings", "View", 0));
        store.Close();
        return error + "|" + read + "|" + ListDir(dir.path());
    });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "Unable to write to " + path + ": Read-only file system|60|lunvestra.ini\n");
    EXPECT_EQ(ReadAll(path), before);
}

TEST(SandboxTest, ChildResultsReachTheParent)
{
    LUNVESTRA_REQUIRE_SANDBOX();
    test::SandboxResult r = test::Sandbox::Run([] { return std::to_string(::getuid()); });
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.value, "0");  // root inside the namespace

    struct Pod {
        int a;
        double b;
    };
    // Sends a plain struct back from the child instead of a string. 2.5 is exact in binary, so
    // comparing it for equality is sound.
    Pod p = test::Sandbox::RunFor<Pod>([] { return Pod{42, 2.5}; });
    EXPECT_EQ(p.a, 42);
    EXPECT_EQ(p.b, 2.5);

    // The return type is spelled out because a lambda that only throws would be deduced as void.
    // The exception ends in the child and arrives as ok == false with its message in error.
    r = test::Sandbox::Run([]() -> std::string { throw std::runtime_error("boom"); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "boom");
}

}  // namespace
}  // namespace lunvestra
