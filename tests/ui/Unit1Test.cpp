/*
 * Runs the main form against a temporary configuration, a fake echo facility and a log file, and
 * checks what a user would see: menu states, row colours, captions, window sizes and log lines. A
 * setup function writes the configuration before the form reads it; the tests then trigger the
 * menu's actions and wait in the event loop until Refresh is enabled, the sign that the first
 * cycle is complete. Stop has to bring the form back to its idle state. Errors the form reports
 * are collected in the fixture, so a test can demand that there were none or compare their text.
 */
#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "FormsFixture.h"
#include "fakes/FakeThreads.h"
#include "support/TempDir.h"
#include "ui/forms/KrLed.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

// Colours a row is expected to show: gray when idle or disabled, lime when its address answers,
// red when it does not.
const QColor Gray(128, 128, 128);
const QColor Lime(0, 255, 0);
const QColor Red(255, 0, 0);

// Every set enabled on a loopback address the fake answers, polled every `refreshMs`.
void AllSetsAnswering(Forms& f, int refreshMs)
{
    f.WriteFirstRun();
    f.Write("Settings", "Refresh", std::to_string(refreshMs));
    // Sets count from 1, so k = 7 writes section "Set7" with 127.0.0.7. The address has to be both
    // enabled in the file and registered with the fake, or the row would turn red.
    for (int k = 1; k <= SetCount; ++k) {
        const std::string address = "127.0.0." + std::to_string(k);
        f.Write("Set" + std::to_string(k), "IP", address);
        f.Write("Set" + std::to_string(k), "Set", "1");
        f.echo.Answer(Ip(address.c_str()));
    }
}

// The first-run file with set 1 enabled on a loopback address the fake answers, polled every
// 100 ms.
void SetOneAnswering(Forms& f)
{
    // The complete file comes first and the writes after it change single keys, so whatever is not
    // named here keeps its first-run value.
    f.WriteFirstRun();
    f.Write("Settings", "Refresh", "100");
    f.Write("Set1", "IP", "127.0.0.1");
    f.Write("Set1", "Set", "1");
    f.echo.Answer(Ip("127.0.0.1"));
}

// Records the order in which rows paint.
class PaintOrder : public QObject {
public:
    explicit PaintOrder(TForm1& form)
    {
        // The rows must exist already. Each is remembered by its address, since the filter is told
        // only which object an event is for.
        for (int k = 1; k <= SetCount; ++k) {
            form.Led(k)->installEventFilter(this);
            rows_[form.Led(k)] = k;
        }
    }
    std::vector<int> order;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // An object that is not a row would be recorded as 0, which no row has, as they count
            // from 1.
            order.push_back(rows_.value(watched));
        }
        // False passes the event on, so the row is still painted.
        return false;
    }

private:
    QHash<QObject*, int> rows_;
};

// A menu text as shown: a single "&" marks the next letter as the mnemonic and is not shown.
QString Displayed(QString text)
{
    // A doubled "&" stands for a real one and is parked as \x01 while the single ones are removed:
    // "A && &B" becomes "A \x01 &B", then "A \x01 B", and at last "A & B".
    return text.replace(QLatin1String("&&"), QLatin1String("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

}  // namespace

class Unit1Test : public QObject {
    Q_OBJECT

private slots:
    void startsIdleWithTheFirstRunConfiguration();
    void rowsStandInTwoColumns();
    void viewSetsTheClientWidth_data();
    void viewSetsTheClientWidth();
    void menuFollowsARun();
    void dialogsLockTheMenuUntilClosed_data();
    void dialogsLockTheMenuUntilClosed();
    void intervalOfZeroNeverFires();
    void stopGreysEveryRowInOrder();
    void publicationPaintsTheRealRowsAndLogsWhatTheyShow();
    void logTroubleNeverFreezesTheRows();
    void formCreateErrorIsShownAndStartUpGoesOn();
    void exitClosesTheWindow();
    void setEnabledInTheFileWaitsForSetting();
    void outageLinesCarryTheCaptionsBytes();
};

// With no setup function the form starts without a prepared configuration and must create both the
// configuration and the log itself; the values checked are the ones it then runs with.
void Unit1Test::startsIdleWithTheFirstRunConfiguration()
{
    Forms f;
    TForm1& form = f.form1();

    QVERIFY(f.errors.isEmpty());
    QCOMPARE(form.windowTitle(), QStringLiteral("Lunvestra"));
    QCOMPARE(MenuOf(form), Idle);
    // Ten seconds comes from the configuration just created. When that file cannot be written the
    // interval is 1000 instead, as formCreateErrorIsShownAndStartUpGoesOn checks.
    QCOMPARE(form.Timer1.Interval(), 10000);
    QCOMPARE(form.TheMonitor().CycleInProgress, 0);
    QVERIFY(QFile::exists(QString::fromStdString(f.appDir + "lunvestra.ini")));
    QVERIFY(QFile::exists(QString::fromStdString(f.appDir + "lunvestra.log")));
    for (int k = 1; k <= SetCount; ++k) {
        QCOMPARE(form.Led(k)->Caption(), QStringLiteral("%1:").arg(k));
        QCOMPARE(form.Led(k)->LedOffColor(), Gray);
        QCOMPARE(form.TheMonitor().SetEnabled[k], 0);
        QCOMPARE(form.TheMonitor().icmp(k).HostName(), std::string("0.0.0.0"));
        QCOMPARE(form.TheMonitor().icmp(k).TimeOut, 3000);
    }

    // As the menus show them: "&" only marks the underlined mnemonic letter.
    const QStringList menus{Displayed(form.Application1->title()),
                            Displayed(form.Settings1->title())};
    QCOMPARE(menus, QStringList({"Application", "Settings"}));
    QStringList items;
    for (QMenu* menu : {form.Application1, form.Settings1}) {
        for (QAction* action : menu->actions()) {
            items << Displayed(action->text());
            QVERIFY(!action->isSeparator());
        }
    }
    // One flat list for both menus, in menu order: the first four belong to Application, the last
    // two to Settings.
    QCOMPARE(items, QStringList({"Start", "Stop", "Refresh", "Exit", "Preferences", "About"}));

    // The title bar offers no buttons, which leaves the Exit action as the form's own way to
    // close, and equal minimum and maximum sizes keep it from being resized.
    QVERIFY(!(form.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(form.windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(form.minimumSize(), form.maximumSize());
}

void Unit1Test::rowsStandInTwoColumns()
{
    Forms f;
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.ClientArea()->height(), TForm1::ClientHeight);
    for (int k = 1; k <= SetCount; ++k) {
        // Thirty rows to a column, 16 pixels apart and 14 high. Row 30 starts at y = 29 * 16 =
        // 464; row 31 starts again at y = 0, at x = 180, three pixels right of the first column's
        // end.
        const QRect expected =
            k <= 30 ? QRect(0, (k - 1) * 16, 177, 14) : QRect(180, (k - 31) * 16, 177, 14);
        QCOMPARE(form.Led(k)->geometry(), expected);
        // The geometry above is relative to the parent, so it means what it says only if that is
        // the client area.
        QCOMPARE(form.Led(k)->parentWidget(), form.ClientArea());
    }
}

void Unit1Test::viewSetsTheClientWidth_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<int>("width");

    // Only 60 and 30 choose a width of their own. Other numbers and an empty value fall back to
    // the designed width.
    QTest::newRow("60: both columns") << "60" << TForm1::View60ClientWidth;
    QTest::newRow("30: left column") << "30" << TForm1::View30ClientWidth;
    QTest::newRow("0: designed width") << "0" << TForm1::DesignedClientWidth;
    QTest::newRow("45: designed width") << "45" << TForm1::DesignedClientWidth;
    QTest::newRow("missing: designed width") << "" << TForm1::DesignedClientWidth;
}

void Unit1Test::viewSetsTheClientWidth()
{
    QFETCH(QString, view);
    QFETCH(int, width);

    Forms f([&](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "View", view.toStdString());
    });
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.ClientArea()->width(), width);
    QCOMPARE(form.ClientArea()->height(), TForm1::ClientHeight);
    // With one column the area must hold all 177 pixels of it and stop before the second begins at
    // 180. Otherwise it must reach 180 + 177 = 357, the end of the second column.
    if (width == TForm1::View30ClientWidth) {
        QVERIFY(form.ClientArea()->width() >= 177);
        QVERIFY(form.ClientArea()->width() <= 180);
    } else {
        QVERIFY(form.ClientArea()->width() >= 357);
    }
}

void Unit1Test::menuFollowsARun()
{
    Forms f(SetOneAnswering);
    TForm1& form = f.form1();
    QCOMPARE(form.TheMonitor().Workers(), 0);

    // Start makes the enabled set's worker at once; Stop ends it.
    form.Start1->trigger();
    QCOMPARE(MenuOf(form), MonitoringBeforeFirstCycle);
    QCOMPARE(form.Led(1)->LedOffColor(), Gray);
    QCOMPARE(form.TheMonitor().Workers(), 1);

    // Refresh is enabled when the first cycle has finished, so waiting for it also makes the row's
    // colour ready to be checked.
    QTRY_VERIFY_WITH_TIMEOUT(form.Refresh1->isEnabled(), 10000);
    QCOMPARE(MenuOf(form), MonitoringAfterFirstCycle);
    QCOMPARE(form.Led(1)->LedOffColor(), Lime);
    QCOMPARE(form.TheMonitor().CycleInProgress, 0);

    // A forced cycle probes at once and leaves the menu as it was.
    form.Timer1.SetEnabled(false);
    const size_t before = f.echo.Requests().size();
    form.Refresh1->trigger();
    // One enabled set means one more request. There is no wait in between, so the request must
    // have been made by the time the trigger returns.
    QCOMPARE(f.echo.Requests().size(), before + 1);
    QCOMPARE(MenuOf(form), MonitoringAfterFirstCycle);

    form.Stop1->trigger();
    QCOMPARE(MenuOf(form), Idle);
    QCOMPARE(form.Led(1)->LedOffColor(), Gray);
    QCOMPARE(form.TheMonitor().Workers(), 0);

    // A new run starts with Refresh disabled again.
    form.Start1->trigger();
    QCOMPARE(MenuOf(form), MonitoringBeforeFirstCycle);
    form.Stop1->trigger();
    QCOMPARE(MenuOf(form), Idle);
    QVERIFY(f.errors.isEmpty());
}

void Unit1Test::dialogsLockTheMenuUntilClosed_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Preferences, Cancel") << "preferences";
    QTest::newRow("About, OK") << "about";
}

void Unit1Test::dialogsLockTheMenuUntilClosed()
{
    QFETCH(QString, dialog);

    Forms f;
    TForm1& form = f.form1();
    const bool preferences = dialog == "preferences";
    // The cast gives both branches the common type QDialog*, which the conditional operator needs
    // as the two form classes differ.
    QDialog* expected = preferences ? static_cast<QDialog*>(&f.form2()) : &f.form3();

    MenuState inside{};
    QDialog* shown = nullptr;
    // The menu's state is taken while the dialog is open and compared after it has closed, since a
    // check failing in the lambda would not end the test. If the lambda did not run, shown stays
    // null and the comparison with expected fails.
    f.WhileModal(preferences ? form.Preferences1 : form.About1, [&](QDialog& d) {
        shown = &d;
        inside = MenuOf(form);
        if (preferences) {
            f.preferences().Button2->click();
        } else {
            f.form3().Button4->click();
        }
    });

    QVERIFY(!f.modalMissing);
    QCOMPARE(shown, expected);
    QCOMPARE(inside, DialogOpenFromIdle);
    QVERIFY(!expected->isVisible());
    // Both buttons end their dialog with Accepted, Cancel in Preferences included, so this result
    // cannot be used to tell whether settings were taken over.
    QCOMPARE(expected->result(), int(QDialog::Accepted));
    QCOMPARE(MenuOf(form), Idle);
}

// A plain QTimer with an interval of 0 fires whenever the event loop is idle. The form's timer
// must treat 0 as off, so monitoring starts but no cycle ever comes.
void Unit1Test::intervalOfZeroNeverFires()
{
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "Refresh", "0");
        setup.Write("Set1", "IP", "127.0.0.1");
        setup.Write("Set1", "Set", "1");
        setup.echo.Answer(Ip("127.0.0.1"));
    });
    TForm1& form = f.form1();
    QCOMPARE(form.Timer1.Interval(), 0);

    form.Start1->trigger();
    QCOMPARE(MenuOf(form), MonitoringBeforeFirstCycle);
    // Something that must not happen cannot be waited for, so the loop simply runs for a while. A
    // timer firing at 0 would have sent requests long before this ends.
    QTest::qWait(800);
    QVERIFY(!form.Refresh1->isEnabled());
    QVERIFY(f.echo.Requests().empty());
    QCOMPARE(form.Led(1)->LedOffColor(), Gray);

    form.Stop1->trigger();
    QCOMPARE(MenuOf(form), Idle);
}

void Unit1Test::stopGreysEveryRowInOrder()
{
    Forms f([](Forms& setup) { AllSetsAnswering(setup, 50); });
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.Start1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(form.Refresh1->isEnabled(), 10000);
    for (int k = 1; k <= SetCount; ++k) {
        QCOMPARE(form.Led(k)->LedOffColor(), Lime);
    }
    // Lets paints still pending from the last cycle run before the filter is installed; they would
    // otherwise stand in front of the ones Stop causes.
    QTest::qWait(20);

    PaintOrder paints(form);
    // The event loop does not run between this and the comparison, so the rows must be painted
    // within Stop itself, each exactly once and from 1 upwards. Repaints merely scheduled would
    // leave the order empty.
    form.Stop1->trigger();

    std::vector<int> expected;
    for (int k = 1; k <= SetCount; ++k) {
        expected.push_back(k);
        QCOMPARE(form.Led(k)->LedOffColor(), Gray);
    }
    QCOMPARE(paints.order, expected);
    QCOMPARE(MenuOf(form), Idle);
}

void Unit1Test::publicationPaintsTheRealRowsAndLogsWhatTheyShow()
{
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "Refresh", "50");
        struct Set {
            const char* address;
            const char* enabled;
            const char* logging;
        } sets[] = {
            {"127.0.0.1", "1", "1"},        // answers: lime, no line
            {"127.0.0.2", "1", "1"},        // silent: red, a line
            {"nowhere.invalid", "1", "1"},  // unresolvable: red, a line
            {"127.0.0.2", "0", "1"},        // disabled: grey, no line
            {"127.0.0.2", "1", "0"},        // not logged: red, no line
            {"127.0.0.1", "1", "1"},        // its worker cannot start: yellow, no line
        };
        // Array entry 0 belongs to set 1. The sets after the sixth keep their first-run values and
        // stay gray.
        for (int k = 1; k <= 6; ++k) {
            const std::string section = "Set" + std::to_string(k);
            setup.Write(section, "IP", sets[k - 1].address);
            setup.Write(section, "Set", sets[k - 1].enabled);
            setup.Write(section, "Logging", sets[k - 1].logging);
        }
        // Two spaces in a row and a letter of two bytes in UTF-8: both must reach the log
        // unchanged.
        setup.Write("Set2", "Caption", "Main router  (rack 2) \xC3\xBC");
        setup.echo.Answer(Ip("127.0.0.1"));
    });
    TForm1& form = f.form1();
    // Set 6's worker, the fifth of the five enabled sets' made at Start, can never be made: not
    // then, nor when a cycle tries again.
    test::FakeThreads refuse;
    // Sets 1, 2, 3, 5 and 6 are enabled, so their workers are creations 1 to 5 and the fifth is
    // set 6's. Later attempts have higher numbers and are refused as well. EAGAIN is what thread
    // creation returns when resources are short.
    refuse.refuse = [](int n) { return n >= 5 ? EAGAIN : 0; };
    form.TheMonitor().SetThreads(refuse);
    // What the row shows is what goes into the line, not what the file says.
    form.Led(3)->SetCaption(QStringLiteral("edited 3"));
    const QString log = QString::fromStdString(f.appDir + "lunvestra.log");
    // What the log holds before the run, so that it can be cut off later and only the lines of the
    // cycles remain.
    const QByteArray header = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();

    // Together with the time taken after Stop this encloses the run, and each line's stamp must be
    // one of the seconds in between.
    const time_t from = std::time(nullptr);
    form.Start1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(form.Refresh1->isEnabled(), 10000);
    const QColor expected[] = {Lime, Red, Red, Gray, Red, QColor(255, 255, 0)};
    for (int k = 1; k <= SetCount; ++k) {
        QCOMPARE(form.Led(k)->LedOffColor(), k <= 6 ? expected[k - 1] : Gray);
    }
    // Stopped before the log is read, so no cycle can add lines during the checks.
    form.Stop1->trigger();
    const time_t to = std::time(nullptr);
    QVERIFY(f.errors.isEmpty());

    // Every cycle wrote the two lines, in set order, with the real clock's texts.
    QSet<QByteArray> stamps;
    // Every second of the run is formatted in the expected way, local time and the locale's date
    // and time. A run from second 10 to second 12 gives three permitted stamps.
    for (time_t t = from; t <= to; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[128];
        stamps.insert(
            QByteArray(text, static_cast<int>(std::strftime(text, sizeof text, "%x %X", &local))));
    }
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(content.startsWith(header));
    // Each cycle adds two lines and the last line end leaves an empty piece behind it, so n cycles
    // give 2n + 1 pieces: an odd number, and at least 3. The "\r" of each line end stays on its
    // piece.
    const QList<QByteArray> lines = content.mid(header.size()).split('\n');
    QVERIFY(lines.size() >= 3);
    QVERIFY(lines.last().isEmpty());
    QVERIFY(lines.size() % 2 == 1);
    const QByteArray tails[] = {" Main router  (rack 2) \xC3\xBC is down\r", " edited 3 is down\r"};
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        // Set 2's line comes first in each cycle and set 3's second, so even pieces have the first
        // tail and odd ones the second.
        const QByteArray& tail = tails[i % 2];
        QVERIFY2(line.endsWith(tail), line.constData());
        // What stands before the tail is the stamp; comparing it whole rules out any extra text
        // between the two.
        QVERIFY2(stamps.contains(line.left(line.size() - tail.size())), line.constData());
    }
}

// The address is not answered at first, so each cycle has a line to write and runs into whatever
// is wrong with the log.
void Unit1Test::logTroubleNeverFreezesTheRows()
{
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "Refresh", "50");
        setup.Write("Set1", "IP", "127.0.0.1");
        setup.Write("Set1", "Set", "1");
        setup.Write("Set1", "Logging", "1");
    });
    TForm1& form = f.form1();
    const QString log = QString::fromStdString(f.appDir + "lunvestra.log");
    // Returns an empty text when the file cannot be opened, so it can be polled while the log does
    // not exist.
    const auto logText = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };

    form.Start1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(" 1: is down\r\n")), 10000);
    QCOMPARE(form.Led(1)->LedOffColor(), Red);

    // Another program deletes the log between cycles: it comes back with its header.
    QVERIFY(QFile::remove(log));
    QTRY_VERIFY_WITH_TIMEOUT(logText().contains(QStringLiteral(" 1: is down\r\n")), 10000);
    QVERIFY(logText().startsWith(QStringLiteral("Logfile created: ")));
    QVERIFY(f.errors.isEmpty());

    // A directory in its place: every cycle with a line to write says so, and the rows go on
    // telling the truth.
    QVERIFY(QFile::remove(log));
    // The name is now taken by a directory, so the log can be neither opened nor created again.
    QVERIFY(QDir().mkdir(log));
    QTRY_VERIFY_WITH_TIMEOUT(!f.errors.isEmpty(), 10000);
    QCOMPARE(f.errors.first(), QStringLiteral("Not a regular file: %1.").arg(log));
    // A second message shows that cycles go on after the first failure and that each failure is
    // reported anew.
    QTRY_VERIFY_WITH_TIMEOUT(f.errors.size() >= 2, 10000);
    QCOMPARE(form.Led(1)->LedOffColor(), Red);
    // From here the set answers. The row must turn lime although the log is still unusable, which
    // shows that publishing colours does not depend on writing lines.
    f.echo.Answer(Ip("127.0.0.1"));
    QTRY_COMPARE_WITH_TIMEOUT(form.Led(1)->LedOffColor(), Lime, 10000);
    QCOMPARE(form.TheMonitor().CycleInProgress, 0);
    QCOMPARE(MenuOf(form), MonitoringAfterFirstCycle);
    QVERIFY(form.Timer1.IsRunning());

    form.Stop1->trigger();
    QCOMPARE(MenuOf(form), Idle);
    QVERIFY(!form.Timer1.IsRunning());
}

void Unit1Test::formCreateErrorIsShownAndStartUpGoesOn()
{
    // The folder does not exist, so the configuration cannot be written, and the form has to start
    // without one.
    Forms f([](Forms& setup) { setup.appDir += "missing/"; });
    TForm1& form = f.form1();

    // Exactly one message is expected: the failed configuration is reported, and no second one
    // follows about the log, which is not created either.
    QCOMPARE(f.errors,
             QStringList(QString::fromStdString("Unable to write to " + f.appDir +
                                                "lunvestra.ini: No such file or directory.")));
    QVERIFY(!QFile::exists(QString::fromStdString(f.appDir + "lunvestra.log")));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.ClientArea()->width(), TForm1::DesignedClientWidth);
    // Without a configuration the form keeps its built-in state: an interval of 1000 rather than
    // the first-run file's 10000, the designed width and empty captions.
    QCOMPARE(form.Timer1.Interval(), 1000);
    for (int k = 1; k <= SetCount; ++k) {
        QVERIFY(form.Led(k)->Caption().isEmpty());
    }
    QCOMPARE(MenuOf(form), Idle);
    QCOMPARE(form.TheMonitor().CycleInProgress, 0);

    // Both dialogs exist and open.
    bool aboutOpened = false;
    f.WhileModal(form.About1, [&](QDialog& d) { aboutOpened = &d == &f.form3(); });
    QVERIFY(aboutOpened);
    QCOMPARE(MenuOf(form), Idle);
}

// Other programs may edit the file while monitoring runs; the monitor keeps what `setting` gave
// it (only "Logging" is read every cycle) until `setting` runs again.
void Unit1Test::setEnabledInTheFileWaitsForSetting()
{
    Forms f([](Forms& setup) {
        SetOneAnswering(setup);
        setup.echo.Answer(Ip("127.0.0.5"));
    });
    TForm1& form = f.form1();
    form.Start1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(form.Refresh1->isEnabled(), 10000);
    // Further cycles are started by hand, so exactly two run after the file has changed and
    // neither falls between the writes.
    form.Timer1.SetEnabled(false);

    f.Write("Set5", "IP", "127.0.0.5");
    f.Write("Set5", "Caption", "Five");
    f.Write("Set5", "Set", "1");
    // Looks through all requests since the start, so a single probe of the new address in any
    // cycle would be found.
    const auto probedFive = [&] {
        for (const auto& r : f.echo.Requests()) {
            if (r.address == Ip("127.0.0.5")) {
                return true;
            }
        }
        return false;
    };
    for (int cycle = 0; cycle < 2; ++cycle) {
        form.Refresh1->trigger();
    }
    QCOMPARE(form.Led(1)->LedOffColor(), Lime);
    QCOMPARE(form.Led(5)->LedOffColor(), Gray);
    QCOMPARE(form.Led(5)->Caption(), QStringLiteral("5:"));
    QCOMPARE(form.TheMonitor().SetEnabled[5], 0);
    QVERIFY(!probedFive());

    // Monitoring is stopped before the configuration is read again; the next Start then works with
    // set 5 enabled, and its caption and colour follow.
    form.Stop1->trigger();
    form.setting();
    form.Start1->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(form.Led(5)->LedOffColor(), Lime, 10000);
    QCOMPARE(form.Led(5)->Caption(), QStringLiteral("Five"));
    QVERIFY(probedFive());
    QVERIFY(f.errors.isEmpty());
}

void Unit1Test::exitClosesTheWindow()
{
    Forms f;
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    form.Exit1->trigger();
    QVERIFY(!form.isVisible());
    // The value from the first-run file must still be there, so closing the window leaves this
    // setting as it was.
    QCOMPARE(f.Read("Settings", "View"), std::string("60"));
}

// The log holds the caption as the file does, whatever the window makes of its bytes.
void Unit1Test::outageLinesCarryTheCaptionsBytes()
{
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "Refresh", "100");
        setup.Write("Set1", "IP", "127.0.0.1");  // never answered
        setup.Write("Set1", "TimeOut", "0");
        // These bytes are not valid UTF-8. The window reads them as Windows-1252, where E9 is an e
        // with an acute accent and 80 the euro sign.
        setup.Write("Set1", "Caption", "Caf\xE9 \x80");
        setup.Write("Set1", "Logging", "1");
        setup.Write("Set1", "Set", "1");
    });
    TForm1& form = f.form1();
    // The expected caption is the same text written as UTF-8: C3 A9 for the accented letter and E2
    // 82 AC for the euro sign.
    QCOMPARE(form.Led(1)->Caption(), QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC"));
    const std::string log = f.appDir + "lunvestra.log";
    form.Start1->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(test::ReadAll(log).find(" is down\r\n") != std::string::npos, 10000);
    form.Stop1->trigger();
    const std::string text = test::ReadAll(log);
    // The search is for the file's single bytes E9 and 80. A line built from the caption on screen
    // would hold the UTF-8 bytes instead and not match.
    QVERIFY2(text.find(" Caf\xE9 \x80 is down\r\n") != std::string::npos, text.c_str());
}

// Widgets need a full QApplication, which this macro creates, so a platform plugin must be
// available to run the tests.
QTEST_MAIN(Unit1Test)
#include "Unit1Test.moc"
