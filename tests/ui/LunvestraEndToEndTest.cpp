/*
 * Starts the built program as a child process and judges it from outside: by exit code, output,
 * the icon on its window and the files it leaves beside itself. A test works on its own
 * ProgramCopy, so tests share no state and can run in any order or alone. Where the program is
 * expected to open a window, it runs through unshare with loopback as its network, and a test
 * hands the reason to LUNVESTRA_QMISSING when that setup cannot be had. Tests then wait on the log
 * file or on the end of the process, and read the results back from the temporary directory.
 */
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

#include "support/Precondition.h"
#include "ui/desktop/LampIcon.h"

namespace {

// The first-run file as (section, key, value) lines, in the order they are written.
QStringList FirstRunEntries()
{
    QStringList entries{"Settings|View|60", "Settings|Refresh|10000"};
    for (int k = 1; k <= 60; ++k) {
        const QString section = QStringLiteral("Set%1").arg(k);
        entries << section + "|Ip|0.0.0.0" << section + QStringLiteral("|Caption|%1:").arg(k)
                << section + "|TimeOut|3000" << section + "|Logging|0" << section + "|Set|0";
    }
    return entries;
}

// A copy of the built program in a temporary directory of its own, beside which it keeps its
// files; `ok` is false when the directory or the copy could not be made.
struct ProgramCopy {
    // The order of the members matters: `program` is built from `dir`, and `ok` from both. The
    // directory goes with this object, so a test declares it before its QProcess, which is then
    // destroyed first.
    QTemporaryDir dir;
    QString program = dir.filePath("lunvestra");
    bool ok = dir.isValid() && QFile::copy(QStringLiteral(LUNVESTRA_PROGRAM), program);
};

QString Today()
{
    // Local time as month/day/two-digit year, the form the log header uses. That is eight
    // characters and the terminator, well within the buffer.
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::strftime(text, sizeof text, "%m/%d/%y", std::localtime(&now));
    return QString::fromLatin1(text);
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name. As the class is declared in a .cpp file, its
// moc output has to be included at the end.
class LunvestraEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void firstStartWritesConfigurationAndLogBesideTheProgram();
    void helpAndVersionNeedNoDisplay_data();
    void helpAndVersionNeedNoDisplay();
    void windowIconIsTheGreyLampDrawnAtEachSize();
    void startOptionBeginsMonitoringOnceTheWindowIsUp_data();
    void startOptionBeginsMonitoringOnceTheWindowIsUp();
    void unknownArgumentEndsTheProgramBeforeAnyFile_data();
    void unknownArgumentEndsTheProgramBeforeAnyFile();
};

// `start` is compared as a prefix. The version row holds the whole line with its newline, while
// two of the help rows pin the first words only, so the usage text can grow without touching them.
void LunvestraEndToEndTest::helpAndVersionNeedNoDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("start");
    QTest::newRow("--version") << QStringList{"--version"} << QStringLiteral("Lunvestra 1.0.0\n");
    QTest::newRow("--help") << QStringList{"--help"} << QStringLiteral("Usage: lunvestra ");
    QTest::newRow("-h after a Qt option")
        << QStringList{"-platform", "xcb", "-h"} << QStringLiteral("Usage: lunvestra ");
    // With both options given, the help text wins and nothing is monitored. This row also pins the
    // complete first line of the usage text.
    QTest::newRow("--help names --start")
        << QStringList{"--start", "--help"}
        << QStringLiteral("Usage: lunvestra [--start] [--help | --version]\n");
}

// Without a display Qt would end the program before it could answer; nor does an answer
// write any file beside the program.
void LunvestraEndToEndTest::helpAndVersionNeedNoDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, start);
    const ProgramCopy app;
    QVERIFY(app.ok);
    const QString& program = app.program;

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes too: a test run that sets it to offscreen would otherwise hide that the
    // program needs a display to answer.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        env.remove(name);
    }
    run.setProcessEnvironment(env);
    run.start(program, arguments);
    // This is false as well when the program could not be started, so no separate wait for the
    // start is needed.
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
    const QString out = QString::fromUtf8(run.readAllStandardOutput());
    QVERIFY2(out.startsWith(start), qPrintable(out));
    if (out.startsWith(QStringLiteral("Usage:"))) {
        // Every file the program keeps beside itself is named.
        for (const char* file : {"lunvestra.ini", "lunvestra.log", "lunvestra.db"}) {
            QVERIFY2(out.contains(QLatin1String(file)), qPrintable(out));
        }
    }
    QCOMPARE(run.readAllStandardError(), QByteArray());
    // The listing holds the executable alone, so no configuration, log or database was created on
    // the way to the answer.
    QCOMPARE(QDir(app.dir.path()).entryList(QDir::Files), QStringList{"lunvestra"});
}

// The icon a window manager gets (_NET_WM_ICON: width, height, then ARGB pixels, for each
// size) read off the real main window under an X server.
void LunvestraEndToEndTest::windowIconIsTheGreyLampDrawnAtEachSize()
{
    // The script depends on these tools, and checking them first names the missing one instead of
    // failing later with an empty window id.
    for (const char* tool : {"Xvfb", "xdotool", "xprop", "unshare"}) {
        if (QStandardPaths::findExecutable(tool).isEmpty()) {
            const QByteArray why = QByteArray(tool) + " is not installed";
            LUNVESTRA_QMISSING(why.constData());
        }
    }
    const ProgramCopy app;
    QVERIFY(app.ok);
    const QString& program = app.program;

    // Xvfb picks a free display itself and says which (xvfb-run -a guesses one from the lock
    // files, and two tests guessing at once take the same), with its socket in a directory
    // of its own, and without the reset as its last client leaves, which drops a connection
    // accepted meanwhile.
    const QString script = QStringLiteral(R"sh(
        Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$2/display" 2>"$2/xvfb.log" &
        xvfb=$!
        for t in $(seq 300); do [ -s "$2/display" ] && break; sleep 0.1; done
        [ -s "$2/display" ] || { echo "Xvfb did not start: $(cat "$2/xvfb.log")" >&2; kill "$xvfb"; exit 1; }
        export DISPLAY=:$(head -n 1 "$2/display")
        unshare -rn sh -c 'ip link set lo up && exec "$0"' "$1" &
        pid=$!
        window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Lunvestra$' | head -n 1)
        [ -n "$window" ] && xprop -len 4000000 -id "$window" -notype -f _NET_WM_ICON 32c ' $0+' _NET_WM_ICON
        status=$?
        kill "$pid"
        wait "$pid"
        kill "$xvfb"
        wait "$xvfb"
        exit $status)sh");
    // The script gets the program as $1 and this directory as $2, where it keeps the display
    // number and the server's log. It waits up to 300 * 0.1 s for the server and 30 s for the
    // window; raising either means raising the wait below.
    QTemporaryDir xDir;
    QVERIFY(xDir.isValid());
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An offscreen platform would create no X window to read. DISPLAY is cleared so that the
    // script's own export is the one the program sees.
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    run.setProcessEnvironment(env);
    run.start(QStringLiteral(LUNVESTRA_PRIVATE_X11),
              {"sh", "-c", script, "sh", program, xDir.path()});
    QVERIFY(run.waitForFinished(60000));
    const QByteArray out = run.readAllStandardOutput();
    // The space after the name matters: for a property that is not set, xprop prints a colon
    // there. On failure the message carries the start of the output and whatever the script wrote
    // to standard error.
    QVERIFY2(run.exitStatus() == QProcess::NormalExit && out.startsWith("_NET_WM_ICON "),
             (out.left(200) + run.readAllStandardError()).constData());

    QList<quint32> values;
    // Skips the property's name and splits the rest at the commas, so "_NET_WM_ICON 16, 16, 0"
    // gives 16, 16 and 0. A field that is not a number fails the test rather than counting as 0.
    for (const QByteArray& field : out.mid(out.indexOf(' ')).split(',')) {
        bool number = false;
        values << field.trimmed().toUInt(&number);
        QVERIFY2(number, field.constData());
    }
    QList<int> sizes;
    // The values are blocks laid end to end. A 16 px icon takes 2 + 16 * 16 = 258 values, so the
    // block after it starts at index 258.
    for (qsizetype at = 0; at + 2 <= values.size();) {
        const int width = static_cast<int>(values[at]);
        const int height = static_cast<int>(values[at + 1]);
        at += 2;
        QCOMPARE(height, width);
        // Checked before the pixels are read, since a block cut short would index past the end of
        // the list.
        QVERIFY(at + width * height <= values.size());
        // The lamp is drawn afresh at this very width, so an icon scaled from another size would
        // differ from it.
        const QImage lamp =
            LampIcon::image(QColor(128, 128, 128), width).convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y) {
            // `at` moves on with x, row by row from the top, and so stands on the next block's
            // width when the loops end.
            for (int x = 0; x < width; ++x, ++at) {
                if (values[at] != lamp.pixel(x, y)) {
                    QFAIL(qPrintable(QStringLiteral("%1 px icon differs at %2,%3: %4, not %5")
                                         .arg(width)
                                         .arg(x)
                                         .arg(y)
                                         .arg(values[at], 8, 16)
                                         .arg(lamp.pixel(x, y), 8, 16)));
                }
            }
        }
        sizes << width;
    }
    // Further sizes are allowed, but they went through the same pixel comparison above.
    QVERIFY2(sizes.contains(16) && sizes.contains(32) && sizes.contains(48),
             qPrintable(QStringLiteral("sizes sent: %1").arg(sizes.size())));
}

namespace {

// Skips (fails in CI) without a private network namespace for the program's echoes.
bool HaveNetworkNamespace(QByteArray& why)
{
    // Tries the same unshare call the tests use. With -r the user becomes root inside the new
    // namespace, which is what allows bringing up loopback without privileges. errorString()
    // covers the case where unshare itself could not start and so wrote nothing.
    QProcess probe;
    probe.start("unshare", {"-rn", "sh", "-c", "ip link set lo up"});
    if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        why = "no private network namespace (unshare -rn, ip): " + probe.readAllStandardError() +
              probe.errorString().toUtf8();
        return false;
    }
    return true;
}

// The program on Qt's offscreen platform, its echoes on loopback in a namespace of its own.
void StartOffscreenInNamespace(QProcess& run, const QString& program, const QStringList& arguments)
{
    // The inner shell sees the program as $0 and its arguments as $@. Its exec replaces the shell,
    // so terminate() and the exit code concern the program itself. The call returns at once, and
    // callers wait for the start themselves.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run.setProcessEnvironment(env);
    run.start("unshare",
              QStringList{"-rn", "sh", "-c", "ip link set lo up && exec \"$0\" \"$@\"", program} +
                  arguments);
}

}  // namespace

// The row without the option is the control: it shows that the extra log lines of the other rows
// come from --start.
void LunvestraEndToEndTest::startOptionBeginsMonitoringOnceTheWindowIsUp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("monitors");
    QTest::newRow("--start") << QStringList{"--start"} << true;
    QTest::newRow("--start after a Qt option")
        << QStringList{"-platform", "offscreen", "--start"} << true;
    QTest::newRow("without it") << QStringList{} << false;
}

// A set that never resolves, logged, polled every 200 ms: each cycle adds an outage line.
void LunvestraEndToEndTest::startOptionBeginsMonitoringOnceTheWindowIsUp()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, monitors);
    QByteArray why;
    if (!HaveNetworkNamespace(why)) {
        LUNVESTRA_QMISSING(why.constData());
    }
    const ProgramCopy app;
    QVERIFY(app.ok);
    const QString& program = app.program;
    QFile ini(app.dir.filePath("lunvestra.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Written before the start, so the program reads these values instead of creating its
    // first-run file, whose Refresh of 10000 would be far too slow here. Names under .invalid are
    // reserved and do not resolve.
    ini.write(
        "[Settings]\nView=60\nRefresh=200\n"
        "[Set1]\nIp=never.invalid\nCaption=alpha\nTimeOut=200\nLogging=1\nSet=1\n");
    ini.close();
    QFile log(app.dir.filePath("lunvestra.log"));
    // Opens the file anew on each call, because the program keeps adding to it and each count must
    // begin at the top. A log that does not exist yet counts as 0 lines.
    const auto lines = [&log] {
        if (!log.open(QIODevice::ReadOnly)) {
            return qsizetype(0);
        }
        const qsizetype n = log.readAll().count('\n');
        log.close();
        return n;
    };

    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    StartOffscreenInNamespace(run, program, arguments);
    QVERIFY2(run.waitForStarted(10000), qPrintable(run.errorString()));
    // Also ends when the program has died, so that the next check reports it at once instead of
    // after 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(lines() >= 1 || run.state() == QProcess::NotRunning, 30000);
    QCOMPARE(run.state(), QProcess::Running);
    if (monitors) {
        // Three lines are the header and at least two more, so monitoring went on after its first
        // line.
        QTRY_VERIFY_WITH_TIMEOUT(lines() >= 3, 20000);
    } else {
        // Ten intervals, and still only the header: it waits for Start.
        QTest::qWait(2000);
        QCOMPARE(lines(), qsizetype(1));
    }
    run.terminate();
    QVERIFY(run.waitForFinished(10000));
    QCOMPARE(run.exitCode(), 0);
}

// The last row puts valid options before the bad argument; the message has to name the bad one,
// not the first one it met.
void LunvestraEndToEndTest::unknownArgumentEndsTheProgramBeforeAnyFile_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("named");
    QTest::newRow("a mistyped --start") << QStringList{"--strat"} << QStringLiteral("--strat");
    QTest::newRow("--start with a value")
        << QStringList{"--start=yes"} << QStringLiteral("--start=yes");
    QTest::newRow("after a Qt option and --start")
        << QStringList{"-platform", "offscreen", "--start", "hosts.ini"}
        << QStringLiteral("hosts.ini");
}

// A mistyped option in an autostart entry would otherwise start a window that never
// monitors, and say nothing.
void LunvestraEndToEndTest::unknownArgumentEndsTheProgramBeforeAnyFile()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, named);
    QByteArray why;
    if (!HaveNetworkNamespace(why)) {
        LUNVESTRA_QMISSING(why.constData());
    }
    const ProgramCopy app;
    QVERIFY(app.ok);
    const QString& program = app.program;

    QProcess run;
    StartOffscreenInNamespace(run, program, arguments);
    QVERIFY2(run.waitForStarted(10000), qPrintable(run.errorString()));
    // A program that accepted the argument would keep running. It is killed and waited for here,
    // before QFAIL leaves the test.
    if (!run.waitForFinished(20000)) {
        run.kill();
        run.waitForFinished(10000);
        QFAIL("the program ran on with an unknown argument");
    }
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    // Exit code 2 tells the refusal from the 0 that --help and a terminated run give.
    QCOMPARE(run.exitCode(), 2);
    const QString err = QString::fromUtf8(run.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("unknown argument '%1'").arg(named)), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("--help")), qPrintable(err));
    QCOMPARE(QDir(app.dir.path()).entryList(QDir::Files), QStringList{"lunvestra"});
}

void LunvestraEndToEndTest::firstStartWritesConfigurationAndLogBesideTheProgram()
{
    QByteArray why;
    if (!HaveNetworkNamespace(why)) {
        LUNVESTRA_QMISSING(why.constData());
    }
    const ProgramCopy app;
    QVERIFY(app.ok);
    const QString& program = app.program;
    const QString ini = app.dir.filePath("lunvestra.ini");
    const QString log = app.dir.filePath("lunvestra.log");
    // Taken before the start and compared again at the end, so a run that crosses midnight passes
    // with either day.
    const QString dayBefore = Today();

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LC_ALL", "C");
    run.setProcessEnvironment(env);
    // Started from elsewhere: the files belong beside the executable, not in the working
    // directory.
    run.setWorkingDirectory(QDir::tempPath());
    run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    run.start("unshare", {"-rn", "sh", "-c", "ip link set lo up && exec \"$0\"", program});
    QVERIFY2(run.waitForStarted(10000), qPrintable(run.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(log) || run.state() == QProcess::NotRunning, 30000);
    QCOMPARE(run.state(), QProcess::Running);
    // The main window applies the file after creating the log; give it a moment to settle.
    QTest::qWait(300);
    run.terminate();
    QVERIFY(run.waitForFinished(10000));

    QFile iniFile(ini);
    QVERIFY(iniFile.open(QIODevice::ReadOnly));
    QStringList entries;
    QStringList sections;
    QString section;
    // Trimming drops a carriage return, so both kinds of line ending parse alike. Empty lines and
    // those starting with a semicolon are passed over.
    for (const QByteArray& raw : iniFile.readAll().split('\n')) {
        const QString line = QString::fromLatin1(raw).trimmed();
        if (line.isEmpty() || line.startsWith(';')) {
            continue;
        }
        if (line.startsWith('[') && line.endsWith(']')) {
            section = line.mid(1, line.size() - 2);
            sections << section;
            continue;
        }
        // Splits at the first equals sign, so a value may hold more of them. A line without one
        // gives -1 and one without a key gives 0, and both fail.
        const qsizetype eq = line.indexOf('=');
        QVERIFY2(eq > 0, qPrintable(line));
        entries << section + "|" + line.left(eq).trimmed() + "|" + line.mid(eq + 1).trimmed();
    }
    // Settings and Set1 to Set60 are 61 sections. The counts come before the full comparison,
    // which also checks the order of the entries.
    QCOMPARE(sections.size(), 61);
    QCOMPARE(entries.size(), 302);
    QCOMPARE(entries, FirstRunEntries());

    QFile logFile(log);
    // Opened without the Text flag, which would turn the line ending into a bare newline before
    // the pattern could check it.
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray content = logFile.readAll();
    const QRegularExpression header(
        "^Logfile created: (\\d\\d/\\d\\d/\\d\\d) \\d\\d:\\d\\d:\\d\\d\r\n$");
    const QRegularExpressionMatch match = header.match(QString::fromLatin1(content));
    QVERIFY2(match.hasMatch(), content.constData());
    const QString date = match.captured(1);
    QVERIFY2(date == dayBefore || date == Today(), qPrintable(date));
}

// The test needs no display itself: the lamp it compares with is a QImage, which can be drawn
// without a GUI application.
QTEST_GUILESS_MAIN(LunvestraEndToEndTest)
#include "LunvestraEndToEndTest.moc"
