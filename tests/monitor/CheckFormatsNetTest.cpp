// lunvestra-check's OpenMetrics and JSON output, read by the real readers: promtool, Python's
// OpenMetrics parser, node_exporter's textfile collector and a JSON parser.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/TestNetwork.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::ReadAll;
using test::WriteAll;

// Unpacked from their packages, which would start servers if installed.
constexpr const char* kPromtool = LUNVESTRA_TOOLS_DIR "/usr/bin/promtool";
constexpr const char* kNodeExporter = LUNVESTRA_TOOLS_DIR "/usr/bin/prometheus-node-exporter";
// Debian's own interpreter, which has Debian's python3-prometheus-client.
constexpr const char* kPython = "/usr/bin/python3";

// A caption with everything the text format must escape or carry: quotes, backslashes, UTF-8.
const std::string kOddCaption = "Caf\xC3\xA9 \"north\" \\ rack \xE2\x98\x95";

// Builds a file of 60 sets: 1 to 3 and 5 to 8 are enabled with one network situation apiece, and
// the rest, set 4 among them, are disabled. The tests below spell out these numbers, captions and
// addresses, so a change to a case here has to be carried into their expected strings and Python
// scripts.
std::string Ini()
{
    std::string ini = "[Settings]\nView=60\nRefresh=10000\n";
    for (int k = 1; k <= 60; ++k) {
        ini += "[Set" + std::to_string(k) + "]\n";
        switch (k) {
            case 1:
                ini += "Ip=127.0.0.1\nCaption=" + kOddCaption + "\nTimeOut=2000\nSet=1\n";
                break;
            case 2:
                ini += std::string("Ip=") + test::kSilentHost +
                       "\nCaption=Silent\nTimeOut=300\nSet=1\n";
                break;
            case 3:
                // The .invalid top-level domain is reserved, so this name cannot resolve in real
                // DNS and the set ends as ssUnresolved.
                ini += "Ip=no-such-host.invalid\nCaption=Nowhere\nTimeOut=300\nSet=1\n";
                break;
            // IPv6 hosts, written as people write them: the labels carry the text as written.
            case 5:
                // The same address as fd00::2, in another spelling. The metrics labels and JSON's
                // address must keep FD00:0::2, while JSON's probed_address and the plain output
                // must give fd00::2.
                ini += "Ip=FD00:0::2\nCaption=Ula\nTimeOut=2000\nSet=1\n";
                break;
            case 6:
                // The expected strings below write this host as the literal fd00::3 rather than
                // through the constant, so the two have to stay equal.
                ini += std::string("Ip=") + test::kSilentUla +
                       "\nCaption=Silent v6\nTimeOut=300\nSet=1\n";
                break;
            case 7:
                // The test network has to resolve this name to fd00::6, which the JSON and plain
                // output tests expect as the probed address.
                ini += "Ip=v6only.test\nCaption=Named v6\nTimeOut=2000\nSet=1\n";
                break;
            // A request the network refuses to send.
            case 8:
                // This set ends as ssNoReply, just like the silent ones; JSON's send_error, "No
                // route to host", is what tells them apart.
                ini += std::string("Ip=") + test::kUnreachableHost +
                       "\nCaption=No route\nTimeOut=2000\nSet=1\n";
                break;
            default:
                // For k = 4 this gives the caption "4:", which the plain output test expects
                // beside an empty address column.
                ini += "Ip=0.0.0.0\nCaption=" + std::to_string(k) + ":\nTimeOut=3000\nSet=0\n";
        }
    }
    return ini;
}

// exitCode stays -1 when the shell could not be started or did not exit normally, so it cannot
// match the 0, 1 or 2 that the tests expect.
struct ShellRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs the command through the shell and collects both streams by way of sh.out and sh.err in
// scratch. Each call overwrites those two files, so anything needed later must be kept from the
// returned ShellRun. The command is pasted in as it stands: callers quote their own arguments.
ShellRun Sh(const std::string& command, const test::TempDir& scratch)
{
    const std::string out = scratch / "sh.out";
    const std::string err = scratch / "sh.err";
    // The redirections bind to the last command of the line only. With "cd X && tool" they catch
    // the output of tool, and are opened after the cd, so the scratch path must be absolute. It
    // must also hold no single quote.
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    ShellRun run;
    if (status != -1 && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

// dir serves twice: as the directory that lunvestra-check is given, and as the scratch place for
// its captured output. args goes in unquoted, so it can hold several options or none.
ShellRun Check(const std::string& args, const test::TempDir& dir)
{
    return Sh(std::string("'") + LUNVESTRA_CHECK + "' " + args + " '" + dir.path() + "'", dir);
}

// One HTTP GET on 127.0.0.1:port; empty when nothing answers.
std::string HttpGet(int port, const std::string& path)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const std::string request =
            "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // The request is sent with a single write; if that takes fewer bytes than the whole
        // request, the response stays empty, just as when the connection is refused.
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            ssize_t n;
            // HTTP/1.0 with "Connection: close" makes the server end the response by closing, so
            // reading until 0 gets all of it without parsing a length. The status line and headers
            // stay in the returned text.
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                response.append(buffer, static_cast<size_t>(n));
            }
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return response;
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own directory
// and a newly written lunvestra.ini.
class CheckFormatsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // The silent, unreachable and IPv6 hosts of the ini depend on this network, so it is
        // prepared before any test body runs the check.
        LUNVESTRA_REQUIRE(test::PrepareTestNetwork(why), why);
        WriteAll(dir / "lunvestra.ini", Ini());
    }

    test::TempDir dir;
};

TEST_F(CheckFormatsTest, OpenMetricsPassesPromtoolAndTheOpenMetricsParser)
{
    LUNVESTRA_REQUIRE(access(kPromtool, X_OK) == 0,
                      std::string(kPromtool) + ": run scripts/install-deps test BUILD");
    ShellRun run = Check("--format=openmetrics", dir);
    // Exit code 1 goes with a complete report in which enabled sets did not answer, here 2, 3, 6
    // and 8. Code 2 is what an unwritable output file gives.
    EXPECT_EQ(run.exitCode, 1) << "set 2 is silent: " << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - 6), "# EOF\n");
    // In a label value a quote becomes \" and a backslash becomes \\, while the UTF-8 bytes pass
    // unchanged. The C++ literal doubles that escaping once more.
    EXPECT_NE(run.out.find("lunvestra_up{set=\"1\",caption=\"Caf\xC3\xA9 \\\"north\\\" \\\\ rack "
                           "\xE2\x98\x95\",address=\"127.0.0.1\"} 1\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("set=\"4\""), std::string::npos) << "disabled sets are left out";
    WriteAll(dir / "metrics.txt", run.out);

    // promtool reads the metrics from standard input, hence the "<". The / operator binds tighter
    // than +, so dir / "metrics.txt" is a complete path before the quotes are joined around it.
    ShellRun lint =
        Sh(std::string(kPromtool) + " check metrics <'" + dir / "metrics.txt" + "'", dir);
    EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
    EXPECT_EQ(lint.out + lint.err, "") << "no lint problem";

    LUNVESTRA_REQUIRE(access(kPython, X_OK) == 0, "Debian's python3");
    // The strict OpenMetrics parser; it prints every sample it read as name, labels, value.
    const std::string script =
        "import sys\n"
        "from prometheus_client.openmetrics.parser import text_string_to_metric_families\n"
        "for f in text_string_to_metric_families(open(sys.argv[1], encoding='utf-8').read()):\n"
        "    for s in f.samples:\n"
        "        print(s.name, s.labels.get('set'), s.labels.get('state'), s.value)\n"
        "        if s.labels.get('set') == '1': assert s.labels['caption'] == sys.argv[2], s\n"
        "        if s.labels.get('set') == '5': assert s.labels['address'] == 'FD00:0::2', s\n"
        "        if s.labels.get('set') == '6': assert s.labels['address'] == 'fd00::3', s\n";
    WriteAll(dir / "parse.py", script);
    // The caption reaches the script as sys.argv[2]. Inside single quotes the shell leaves its
    // double quotes and backslashes alone, which works as long as kOddCaption itself has no single
    // quote.
    ShellRun parsed = Sh(std::string(kPython) + " '" + dir / "parse.py" + "' '" +
                             dir / "metrics.txt" + "' '" + kOddCaption + "'",
                         dir);
    // A failed assert in the script also ends it with a non-zero code, and its partial output
    // would then make the checks below misleading, so the test stops here.
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    // Each line is name, set, state, value, with None for a label the sample lacks. Set 1 also has
    // a sample for ssNoReply with value 0, so a state that does not hold is written out too, not
    // left away.
    for (const char* sample :
         {"lunvestra_up 1 None 1\n", "lunvestra_up 2 None 0\n", "lunvestra_up 3 None 0\n",
          "lunvestra_state 2 ssNoReply 1\n", "lunvestra_state 3 ssUnresolved 1\n",
          "lunvestra_state 1 ssNoReply 0\n", "lunvestra_up 5 None 1\n", "lunvestra_up 6 None 0\n",
          "lunvestra_up 7 None 1\n"}) {
        EXPECT_NE(parsed.out.find(sample), std::string::npos) << sample << " in\n" << parsed.out;
    }
    // The measured time differs from run to run, so only the part before the value is compared.
    EXPECT_NE(parsed.out.find("lunvestra_rtt_seconds 1 None "), std::string::npos);
    EXPECT_EQ(parsed.out.find("lunvestra_rtt_seconds 2 "), std::string::npos)
        << "no round trip without a reply";
    EXPECT_NE(parsed.out.find("lunvestra_cycle_duration_seconds None None "), std::string::npos);
}

TEST_F(CheckFormatsTest, OutputFileIsReadByNodeExportersTextfileCollector)
{
    LUNVESTRA_REQUIRE(access(kNodeExporter, X_OK) == 0,
                      std::string(kNodeExporter) + ": run scripts/install-deps test BUILD");
    // A directory of its own keeps sh.out and sh.err out of the listing below, which must show the
    // output file and nothing else.
    const std::string textfiles = dir / "textfile";
    std::filesystem::create_directory(textfiles);
    const std::string file = textfiles + "/lunvestra.prom";

    ShellRun run = Check("--format=openmetrics -o '" + file + "'", dir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "") << "the file takes the output";
    EXPECT_EQ(test::ListDir(textfiles), "lunvestra.prom\n") << "no temporary file left";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits. Mode 0644 lets an exporter running under another user
    // read the file.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The collector's own port, in this test's own network namespace.
    const int port = 9100;
    pid_t exporter = fork();
    if (exporter == 0) {
        const std::string directory = "--collector.textfile.directory=" + textfiles;
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
        // Silences the exporter's log. The child leaves by _exit, not exit, so that it does not
        // run the test process's exit handlers or flush its copied stdio buffers a second time.
        if (freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        // The path is given twice because the second one becomes argv[0]. Disabling the default
        // collectors leaves the textfile collector, and the typed null pointer ends the variadic
        // argument list.
        execl(kNodeExporter, kNodeExporter, "--collector.disable-defaults", "--collector.textfile",
              directory.c_str(), listen.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // This has to come before the kill below: after a failed fork exporter is -1, and kill(-1,
    // SIGTERM) would signal every process the test is permitted to signal.
    ASSERT_GT(exporter, 0);
    std::string metrics;
    // The exporter needs a moment to start listening, so refused connections are retried: 100
    // attempts with 50 ms between them give it about 5 seconds, and the first answer ends the
    // wait.
    for (int attempt = 0; attempt < 100 && metrics.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        metrics = HttpGet(port, "/metrics");
    }
    // The exporter is stopped and reaped before the results are checked, because a failing ASSERT
    // returns from the test body at once and would leave it running.
    kill(exporter, SIGTERM);
    waitpid(exporter, nullptr, 0);

    ASSERT_NE(metrics, "") << "node_exporter did not answer";
    // The collector sets this to 0 when it read its files without error. The leading newline ties
    // the match to a sample line, not to the HELP or TYPE text.
    EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << metrics;
    // The exporter gives labels in alphabetical order: address, caption, set. The check itself
    // writes set, caption, address, so these strings cannot be shared with the OpenMetrics test.
    const std::string expected[] = {
        "lunvestra_up{address=\"127.0.0.1\",caption=\"Caf\xC3\xA9 \\\"north\\\" \\\\ rack "
        "\xE2\x98\x95\",set=\"1\"} 1\n",
        std::string("lunvestra_up{address=\"") + test::kSilentHost +
            "\",caption=\"Silent\",set=\"2\"} 0\n",
        "lunvestra_state{address=\"no-such-host.invalid\",caption=\"Nowhere\",set=\"3\",state="
        "\"ssUnresolved\"} 1\n",
        "\nlunvestra_rtt_seconds{address=\"127.0.0.1\"",
        "lunvestra_up{address=\"FD00:0::2\",caption=\"Ula\",set=\"5\"} 1\n",
        "lunvestra_up{address=\"fd00::3\",caption=\"Silent v6\",set=\"6\"} 0\n",
        "\nlunvestra_cycle_duration_seconds ",
        "\nlunvestra_cycle_timestamp_seconds ",
    };
    for (const std::string& series : expected) {
        EXPECT_NE(metrics.find(series), std::string::npos) << series << " in\n" << metrics;
    }
}

TEST_F(CheckFormatsTest, JsonIsOneDocumentThatAParserReads)
{
    LUNVESTRA_REQUIRE(access(kPython, X_OK) == 0, "Debian's python3");
    ShellRun run = Check("--format=json", dir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    WriteAll(dir / "out.json", run.out);

    ShellRun tool = Sh(std::string(kPython) + " -m json.tool '" + dir / "out.json" + "'", dir);
    EXPECT_EQ(tool.exitCode, 0) << tool.err;

    // List positions are one less than set numbers: sets[4:7] holds sets 5, 6 and 7, and sets[7]
    // is set 8. Any failed assert puts the offending set on stderr and ends the script before it
    // prints ok.
    const std::string script =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
        "assert d['cycle_duration_seconds'] > 0\n"
        "import time\n"
        "assert abs(d['cycle_timestamp_seconds'] - time.time()) < 600, "
        "d['cycle_timestamp_seconds']\n"
        "sets = d['sets']\n"
        "assert [s['number'] for s in sets] == list(range(1, 61))\n"
        "one, two, three, four = sets[:4]\n"
        "assert one['caption'] == sys.argv[2], one\n"
        "assert one['state'] == 'ssUp' and one['probed_address'] == '127.0.0.1', one\n"
        "assert 0 < one['rtt_seconds'] < 2, one\n"
        "assert two['state'] == 'ssNoReply' and two['rtt_seconds'] is None, two\n"
        "assert three['state'] == 'ssUnresolved' and three['probed_address'] is None, three\n"
        "assert three['address'] == 'no-such-host.invalid', three\n"
        "assert four['state'] == 'ssDisabled' and not four['enabled'], four\n"
        "five, six, seven = sets[4:7]\n"
        "assert five['state'] == 'ssUp' and five['probed_address'] == 'fd00::2', five\n"
        "assert five['address'] == 'FD00:0::2', five\n"
        "assert six['state'] == 'ssNoReply' and six['send_error'] is None, six\n"
        "assert seven['state'] == 'ssUp' and seven['probed_address'] == 'fd00::6', seven\n"
        "eight = sets[7]\n"
        "assert eight['state'] == 'ssNoReply', eight\n"
        "assert eight['send_error'] == 'No route to host', eight\n"
        "print('ok')\n";
    WriteAll(dir / "check.py", script);
    ShellRun parsed = Sh(std::string(kPython) + " '" + dir / "check.py" + "' '" + dir / "out.json" +
                             "' '" + kOddCaption + "'",
                         dir);
    // "ok" is printed after the last assert, so this one comparison stands for all of them and the
    // exit code needs no check of its own.
    EXPECT_EQ(parsed.out, "ok\n") << parsed.err << run.out;
}

// The alerting rule of the documentation, as written there, run by Prometheus' own rule tester
// over the series the check gave for its silent IPv6 set.
TEST_F(CheckFormatsTest, TheDocumentedAlertFiresForASilentIpv6Set)
{
    LUNVESTRA_REQUIRE(access(kPromtool, X_OK) == 0,
                      std::string(kPromtool) + ": run scripts/install-deps test BUILD");
    ShellRun run = Check("--format=openmetrics", dir);
    ASSERT_EQ(run.exitCode, 1) << run.err;
    // Relies on set being the first label that the check writes.
    const std::string prefix = "lunvestra_up{set=\"6\"";
    const size_t at = run.out.find(prefix);
    ASSERT_NE(at, std::string::npos) << run.out;
    const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
    ASSERT_EQ(line.substr(line.size() - 2), " 0") << line;
    // Cutting the trailing " 0" leaves the name with its labels, which is the form input_series
    // takes; the test file supplies its own values.
    const std::string series = line.substr(0, line.size() - 2);
    EXPECT_NE(series.find("address=\"fd00::3\""), std::string::npos) << series;

    // The rule is the indented block that starts with "groups:" in doc/metrics.md.
    const std::string doc = ReadAll(LUNVESTRA_SOURCE_DIR "/doc/metrics.md");
    const size_t start = doc.find("    groups:\n");
    ASSERT_NE(start, std::string::npos) << "doc/metrics.md has no rule";
    std::string rules;
    // Copies lines up to the first one not indented by four spaces. An empty line ends the block
    // as well, so the documented rule must not contain one.
    for (size_t pos = start; pos < doc.size();) {
        const size_t end = doc.find('\n', pos);
        const std::string text = doc.substr(pos, end - pos);
        if (text.rfind("    ", 0) != 0) {
            break;
        }
        // Taking off the four columns of Markdown indentation puts "groups:" at the margin and
        // keeps the nesting of the YAML below it.
        rules += text.substr(4) + "\n";
        pos = end + 1;
    }
    EXPECT_NE(rules.find("alert: LunvestraHostDown"), std::string::npos) << rules;
    WriteAll(dir / "rules.yml", rules);
    // Single quotes around the series: its own quotes stay as the exposition wrote them.
    WriteAll(dir / "alert-test.yml",
             "rule_files:\n  - rules.yml\nevaluation_interval: 1m\ntests:\n"
             "  - interval: 1m\n    input_series:\n      - series: '" +
                 series +
                 "'\n        values: '0 0 0 0 0'\n"
                 "    alert_rule_test:\n"
                 "      - eval_time: 1m\n        alertname: LunvestraHostDown\n"
                 "        exp_alerts: []\n"
                 "      - eval_time: 3m\n        alertname: LunvestraHostDown\n"
                 "        exp_alerts:\n          - exp_labels:\n              severity: critical\n"
                 "              set: \"6\"\n              caption: Silent v6\n"
                 "              address: \"fd00::3\"\n"
                 "            exp_annotations:\n"
                 "              summary: \"Silent v6 (fd00::3) does not answer\"\n");
    // The five zeros stand for minutes 0 to 4. At 1m the alert must not fire yet and at 3m it
    // must, so a changed waiting time in the documented rule can fail this test. The cd lets both
    // YAML files be named without a path.
    ShellRun tested =
        Sh("cd '" + dir.path() + "' && " + kPromtool + " test rules alert-test.yml", dir);
    EXPECT_EQ(tested.exitCode, 0) << tested.out << tested.err;
    EXPECT_NE(tested.out.find("SUCCESS"), std::string::npos) << tested.out << tested.err;
}

TEST_F(CheckFormatsTest, OutputFileThatCannotBeWrittenFailsNamingIt)
{
    // The parent directory does not exist, so the file cannot be created there.
    const std::string file = dir / "no-such-dir/lunvestra.prom";
    ShellRun run = Check("--format=json -o '" + file + "'", dir);
    EXPECT_EQ(run.exitCode, 2) << "a report nobody can read must not pass for all well";
    // The text after the colon, the reason, is left open; the path must appear exactly as it was
    // given.
    EXPECT_NE(run.err.find("Cannot write " + file + ": "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(CheckFormatsTest, DefaultOutputIsUnchangedAndWritesNoFile)
{
    ShellRun run = Check("", dir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    // rfind with position 0 tests for a prefix, so sets 8 and up are not compared. The columns are
    // number, state, probed address and caption; the address is empty for the unresolved set 3 and
    // the disabled set 4.
    EXPECT_EQ(run.out.rfind("1\tssUp\t127.0.0.1\t" + kOddCaption + "\n2\tssNoReply\t" +
                                test::kSilentHost +
                                "\tSilent\n3\tssUnresolved\t\tNowhere\n4\t"
                                "ssDisabled\t\t4:\n5\tssUp\tfd00::2\tUla\n6\tssNoReply\tfd00::3\t"
                                "Silent v6\n7\tssUp\tfd00::6\tNamed v6\n",
                            0),
              0u)
        << run.out;
    // sh.err and sh.out come from Sh and the ini from SetUp, so this listing shows that the check
    // itself left nothing behind.
    EXPECT_EQ(test::ListDir(dir.path()), "lunvestra.ini\nsh.err\nsh.out\n");
}

}  // namespace
}  // namespace lunvestra
