#include <QtTest>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "FormsFixture.h"
#include "monitor/HistoryStore.h"
#include "support/Precondition.h"
#include "ui/forms/KrLed.h"
#include "ui/history/HistoryWindow.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

void TwoSets(Forms& f)
{
    f.WriteFirstRun();
    f.Write("Set1", "IP", "127.0.0.1");
    f.Write("Set1", "Caption", "Loopback");
    f.Write("Set1", "Set", "1");
    f.Write("Set2", "IP", "127.0.0.2");
    f.Write("Set2", "Caption", "Silent");
    f.Write("Set2", "Set", "1");
    f.Write("Set2", "TimeOut", "100");
    f.echo.Answer(Ip("127.0.0.1"), 1);
}

// The sqlite3 tool holding `path` in an exclusive transaction until Release.
// What the sqlite3 tool answers to `sql`, its last newline cut.
std::string ToolRead(const std::string& path, const std::string& sql)
{
    const std::string command = "sqlite3 -batch '" + path + "' '" + sql + "'";
    FILE* tool = ::popen(command.c_str(), "r");
    if (tool == nullptr) {
        qFatal("popen");
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, tool) != nullptr) {
        out += buffer;
    }
    ::pclose(tool);
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            qFatal("pipe");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execlp("sqlite3", "sqlite3", path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        in_ = fds[1];
        const std::string lock = "BEGIN EXCLUSIVE; INSERT INTO meta VALUES('held', 1);\n";
        if (::write(in_, lock.data(), lock.size()) != static_cast<ssize_t>(lock.size())) {
            qFatal("write");
        }
    }
    ~LockHolder() { Release(); }
    // Ends the transaction and the tool.
    void Release()
    {
        if (pid_ > 0) {
            ::close(in_);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }
    bool Held(const std::string& path) const
    {
        SqliteDatabase probe(path, SqliteDatabase::Mode::Write);
        try {
            probe.Exec("BEGIN IMMEDIATE; ROLLBACK");
            return false;
        } catch (const SqliteError& e) {
            return e.fault() == SqliteFault::Busy;
        }
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
};

}  // namespace

class HistoryStoreUiTest : public QObject {
    Q_OBJECT

private slots:
    void everyCycleOfTheWindowReachesTheStore();
    void aStoreHeldByAnotherProcessIsSaidInTheHistoryWindowAndMonitoringGoesOn();
};

void HistoryStoreUiTest::everyCycleOfTheWindowReachesTheStore()
{
    Forms f(TwoSets);
    TForm1& form = f.form1();
    const std::string path = HistoryPath(f.appDir);
    form.Start1Click();
    for (int i = 0; i < 5; ++i) {
        form.Timer1Timer();
    }
    form.Stop1Click();
    form.Start1Click();
    form.Timer1Timer();
    form.Stop1Click();
    QVERIFY(form.Recorder().Drain(30'000));
    QVERIFY(form.Recorder().Health().kept);
    const HistorySlice silent = form.StoredHistory().Read(2, 0, INT64_MAX / 2);
    QCOMPARE(silent.cycles.size(), size_t{6});
    for (const StoredCycle& c : silent.cycles) {
        QCOMPARE(c.state, int32_t{ssNoReply});
        QCOMPARE(silent.addresses.at(c.address).written, std::string("127.0.0.2"));
    }
    // The two runs' failures are two outages, apart by the gap between Stop and Start.
    QCOMPARE(silent.outages.size(), size_t{2});
    QCOMPARE(silent.outages[0].cycles, uint64_t{5});
    QVERIFY(!silent.outages[1].open);
    const HistorySlice loopback = form.StoredHistory().Read(1, 0, INT64_MAX / 2);
    QCOMPARE(loopback.cycles.size(), size_t{6});
    QCOMPARE(loopback.cycles[0].rttUs, uint32_t{1000});
    QVERIFY(loopback.outages.empty());
}

void HistoryStoreUiTest::aStoreHeldByAnotherProcessIsSaidInTheHistoryWindowAndMonitoringGoesOn()
{
    if (std::system("command -v sqlite3 >/dev/null") != 0) {
        LUNVESTRA_QMISSING("the sqlite3 tool");
    }
    Forms f(TwoSets);
    TForm1& form = f.form1();
    const std::string path = HistoryPath(f.appDir);
    // Taken while monitoring, after the run and its first cycle are in the store (which the
    // program made as it started: a second opener here would race its writer's first
    // transaction, and fail as busy on a loaded machine).
    form.Start1Click();
    form.Timer1Timer();
    QVERIFY(form.Recorder().Drain(30'000));
    QCOMPARE(QString::fromStdString(ToolRead(path, "SELECT count(*) FROM cycle")), QString("1"));
    LockHolder holder(path);
    QTRY_VERIFY_WITH_TIMEOUT(holder.Held(path), 10'000);

    form.Timer1Timer();
    HistoryWindow* history = form.OpenHistory(2);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    int cycles = 2;
    // Monitoring goes on: every cycle colours its rows while the store takes none.
    QTRY_VERIFY_WITH_TIMEOUT((form.Timer1Timer(), ++cycles, !form.Recorder().Health().kept),
                             10'000);
    form.Timer1Timer();
    ++cycles;
    QCOMPARE(form.Led(1)->LedOffColor(), QColor(0, 255, 0));
    QCOMPARE(form.Led(2)->LedOffColor(), QColor(255, 0, 0));
    QTRY_VERIFY(history->Health()->isVisible());
    const QString said = QString::fromStdString("history is not being kept: " + path +
                                                ": another process holds it locked (");
    QVERIFY2(history->Health()->text().startsWith(said), qPrintable(history->Health()->text()));
    QCOMPARE(history->Health()->textFormat(), Qt::PlainText);

    // Let go: the store takes what waited, and the window no longer says anything.
    holder.Release();
    QTRY_VERIFY_WITH_TIMEOUT((form.Timer1Timer(), ++cycles, form.Recorder().Health().kept), 20'000);
    form.Stop1Click();
    QVERIFY(form.Recorder().Drain(30'000));
    QTRY_VERIFY(history->Health()->isHidden());
    const HistorySlice silent = form.StoredHistory().Read(2, 0, INT64_MAX / 2);
    QCOMPARE(silent.cycles.size(), static_cast<size_t>(cycles));
    QCOMPARE(form.Recorder().Dropped(), uint64_t{0});
    // Monitoring never paused: the writer's new connection goes on with its own run, and set
    // 2's failure is one outage, as the sqlite3 tool reads it too.
    QCOMPARE(silent.outages.size(), size_t{1});
    QCOMPARE(silent.outages[0].cycles, static_cast<uint64_t>(cycles));
    const std::string runs = ToolRead(path, "SELECT count(*), count(stopped_ms) FROM run");
    QCOMPARE(QString::fromStdString(runs), QString("1|1"));
    QCOMPARE(QString::fromStdString(ToolRead(path, "SELECT count(*) FROM outage WHERE set_no = 2")),
             QString("1"));
}

QTEST_MAIN(HistoryStoreUiTest)
#include "HistoryStoreUiTest.moc"
