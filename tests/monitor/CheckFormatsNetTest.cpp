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
                ini += "Ip=no-such-host.invalid\nCaption=Nowhere\nTimeOut=300\nSet=1\n";
                break;
            default:
                ini += "Ip=0.0.0.0\nCaption=" + std::to_string(k) + ":\nTimeOut=3000\nSet=0\n";
        }
    }
    return ini;
}

struct ShellRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

ShellRun Sh(const std::string& command, const test::TempDir& scratch)
{
    const std::string out = scratch / "sh.out";
    const std::string err = scratch / "sh.err";
    const int status = std::system((command + " >'" + out + "' 2>'" + err + "'").c_str());
    ShellRun run;
    if (status != -1 && WIFEXITED(status)) {
        run.exitCode = WEXITSTATUS(status);
    }
    run.out = ReadAll(out);
    run.err = ReadAll(err);
    return run;
}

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
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            ssize_t n;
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

class CheckFormatsTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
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
    EXPECT_EQ(run.exitCode, 1) << "set 2 is silent: " << run.err;
    EXPECT_EQ(run.out.substr(run.out.size() - 6), "# EOF\n");
    EXPECT_NE(run.out.find("lunvestra_up{set=\"1\",caption=\"Caf\xC3\xA9 \\\"north\\\" \\\\ rack "
                           "\xE2\x98\x95\",address=\"127.0.0.1\"} 1\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("set=\"4\""), std::string::npos) << "disabled sets are left out";
    WriteAll(dir / "metrics.txt", run.out);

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
        "        if s.labels.get('set') == '1': assert s.labels['caption'] == sys.argv[2], s\n";
    WriteAll(dir / "parse.py", script);
    ShellRun parsed = Sh(std::string(kPython) + " '" + dir / "parse.py" + "' '" +
                             dir / "metrics.txt" + "' '" + kOddCaption + "'",
                         dir);
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    for (const char* sample :
         {"lunvestra_up 1 None 1\n", "lunvestra_up 2 None 0\n", "lunvestra_up 3 None 0\n",
          "lunvestra_state 2 ssNoReply 1\n", "lunvestra_state 3 ssUnresolved 1\n",
          "lunvestra_state 1 ssNoReply 0\n"}) {
        EXPECT_NE(parsed.out.find(sample), std::string::npos) << sample << " in\n" << parsed.out;
    }
    EXPECT_NE(parsed.out.find("lunvestra_rtt_seconds 1 None "), std::string::npos);
    EXPECT_EQ(parsed.out.find("lunvestra_rtt_seconds 2 "), std::string::npos)
        << "no round trip without a reply";
    EXPECT_NE(parsed.out.find("lunvestra_cycle_duration_seconds None None "), std::string::npos);
}

TEST_F(CheckFormatsTest, OutputFileIsReadByNodeExportersTextfileCollector)
{
    LUNVESTRA_REQUIRE(access(kNodeExporter, X_OK) == 0,
                      std::string(kNodeExporter) + ": run scripts/install-deps test BUILD");
    const std::string textfiles = dir / "textfile";
    std::filesystem::create_directory(textfiles);
    const std::string file = textfiles + "/lunvestra.prom";

    ShellRun run = Check("--format=openmetrics -o '" + file + "'", dir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "") << "the file takes the output";
    EXPECT_EQ(test::ListDir(textfiles), "lunvestra.prom\n") << "no temporary file left";
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // The collector's own port, in this test's own network namespace.
    const int port = 9100;
    pid_t exporter = fork();
    if (exporter == 0) {
        const std::string directory = "--collector.textfile.directory=" + textfiles;
        const std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port);
        if (freopen("/dev/null", "w", stderr) == nullptr) {
            _exit(126);
        }
        execl(kNodeExporter, kNodeExporter, "--collector.disable-defaults", "--collector.textfile",
              directory.c_str(), listen.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(exporter, 0);
    std::string metrics;
    for (int attempt = 0; attempt < 100 && metrics.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        metrics = HttpGet(port, "/metrics");
    }
    kill(exporter, SIGTERM);
    waitpid(exporter, nullptr, 0);

    ASSERT_NE(metrics, "") << "node_exporter did not answer";
    EXPECT_NE(metrics.find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << metrics;
    const std::string expected[] = {
        "lunvestra_up{address=\"127.0.0.1\",caption=\"Caf\xC3\xA9 \\\"north\\\" \\\\ rack "
        "\xE2\x98\x95\",set=\"1\"} 1\n",
        std::string("lunvestra_up{address=\"") + test::kSilentHost +
            "\",caption=\"Silent\",set=\"2\"} 0\n",
        "lunvestra_state{address=\"no-such-host.invalid\",caption=\"Nowhere\",set=\"3\",state="
        "\"ssUnresolved\"} 1\n",
        "\nlunvestra_rtt_seconds{address=\"127.0.0.1\"",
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
        "print('ok')\n";
    WriteAll(dir / "check.py", script);
    ShellRun parsed = Sh(std::string(kPython) + " '" + dir / "check.py" + "' '" + dir / "out.json" +
                             "' '" + kOddCaption + "'",
                         dir);
    EXPECT_EQ(parsed.out, "ok\n") << parsed.err << run.out;
}

TEST_F(CheckFormatsTest, OutputFileThatCannotBeWrittenFailsNamingIt)
{
    const std::string file = dir / "no-such-dir/lunvestra.prom";
    ShellRun run = Check("--format=json -o '" + file + "'", dir);
    EXPECT_EQ(run.exitCode, 2) << "a report nobody can read must not pass for all well";
    EXPECT_NE(run.err.find("Cannot write " + file + ": "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
}

TEST_F(CheckFormatsTest, DefaultOutputIsUnchangedAndWritesNoFile)
{
    ShellRun run = Check("", dir);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out.rfind("1\tssUp\t127.0.0.1\t" + kOddCaption + "\n2\tssNoReply\t" +
                                test::kSilentHost +
                                "\tSilent\n3\tssUnresolved\t\tNowhere\n4\t"
                                "ssDisabled\t\t4:\n",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(test::ListDir(dir.path()), "lunvestra.ini\nsh.err\nsh.out\n");
}

}  // namespace
}  // namespace lunvestra
