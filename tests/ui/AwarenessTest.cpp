#include <QAccessible>
#include <QCloseEvent>
#include <QDateTime>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryFile>
#include <QWindow>
#include <QtTest>

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "FormsFixture.h"
#include "ui/desktop/TrayLamp.h"
#include "ui/desktop/WindowKeeper.h"
#include "ui/forms/KrLed.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

const QColor Gray(128, 128, 128);
const QColor Lime(0, 255, 0);
const QColor Red(255, 0, 0);

// Sets 1 "alpha" and 2 "bravo" enabled on addresses the fake answers; the timer never fires
// on its own, so the test runs each cycle.
void TwoSets(Forms& f)
{
    // The first-run file has to exist before the entries are written over it, and all of this
    // happens before the forms read it.
    f.WriteFirstRun();
    f.Write("Settings", "Refresh", "1000000");
    f.Write("Set1", "IP", "127.0.0.1");
    f.Write("Set1", "Caption", "alpha");
    f.Write("Set1", "Set", "1");
    f.Write("Set2", "IP", "127.0.0.2");
    f.Write("Set2", "Caption", "bravo");
    f.Write("Set2", "Set", "1");
    f.echo.Answer(Ip("127.0.0.1"));
    f.echo.Answer(Ip("127.0.0.2"));
}

void Silence(Forms& f, const char* address)
{
    // The answer now takes INT_MAX milliseconds, longer than a set waits, so the next cycle counts
    // it as no reply. Cycles already run keep their outcome.
    f.echo.Answer(Ip(address), INT_MAX);
}

// A close as the window manager sends it (Alt+F4, a taskbar's close).
class WindowManagerClose : public QCloseEvent {
public:
    // QEvent keeps its spontaneous flag out of public reach; this Qt Test helper class is able to
    // set it.
    WindowManagerClose() { QSpontaneKeyEvent::setSpontaneous(this); }
};

// Hands the event to the window as the event loop would; sendEvent() would clear the
// spontaneous flag.
void Deliver(QWidget& window, QEvent& event)
{
    // event() is protected in QWidget but public in QObject. The call through the base is still
    // virtual, so the window's own handler runs.
    static_cast<QObject&>(window).event(&event);
}

}  // namespace

class AwarenessTest : public QObject {
    Q_OBJECT

private slots:
    void trayLampFollowsTheWorstStateAndListsDownSets();
    void trayMenuHoldsTheMainMenusOwnActionsAndDialogsLockThem();
    void closeFromOutsideWhileMonitoringIsRefusedWithoutATray_data();
    void closeFromOutsideWhileMonitoringIsRefusedWithoutATray();
    void theProgramsOwnEndIsNotHeldBack();
    void closeWhileIdleEndsAsExitDoes_data();
    void closeWhileIdleEndsAsExitDoes();
    void rowsStateTheirSetInWords();
    void rowsTellTheEnabledFlagASaveGaveThem();
    void notifySectionIsReadWhenSettingRuns();
    void trayFollowsTheRowsWhenTheLogFails();
    void captionsAreBlackOnSilverUnderADarkTheme();
    void minimisedDialogComesBackWithoutATray();
    void theLampsMenuMutesAlertsForAnHour();
    void aMuteEndsByItselfAndDoesNotOutliveTheProgram();
};

void AwarenessTest::trayLampFollowsTheWorstStateAndListsDownSets()
{
    Forms f(TwoSets);
    TForm1& form = f.form1();
    TrayLamp& tray = form.Tray();
    QCOMPARE(tray.Colour(), Gray);
    QCOMPARE(tray.ToolTip(), QStringLiteral("Lunvestra: stopped"));

    form.Start1->trigger();
    // Starting alone gives no set an outcome, so the lamp stays grey until the first cycle has
    // run.
    QCOMPARE(tray.Colour(), Gray);
    form.Refresh1Click();
    QCOMPARE(tray.Colour(), Lime);
    QCOMPARE(tray.ToolTip(), QStringLiteral("Lunvestra: 2 up"));

    Silence(f, "127.0.0.2");
    form.Refresh1Click();
    QCOMPARE(tray.Colour(), Red);
    const QStringList lines = tray.ToolTip().split('\n');
    // One summary line, then one line for the single set that is down; the set that is up gets
    // none.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Lunvestra: 1 up, 1 down"));
    // The time of the outage comes from the real clock, so only its shape is checked.
    QVERIFY2(QRegularExpression("^2: bravo \\(127\\.0\\.0\\.2\\), down since \\d\\d:\\d\\d:\\d\\d$")
                 .match(lines[1])
                 .hasMatch(),
             qPrintable(lines[1]));
    QCOMPARE(form.Tracker().LampColor(), clRed);

    form.Stop1->trigger();
    QCOMPARE(tray.Colour(), Gray);
    QCOMPARE(tray.ToolTip(), QStringLiteral("Lunvestra: stopped"));
    QVERIFY(f.errors.isEmpty());
}

void AwarenessTest::trayMenuHoldsTheMainMenusOwnActionsAndDialogsLockThem()
{
    Forms f;
    TForm1& form = f.form1();
    QMenu* menu = form.Tray().Menu();
    const QList<QAction*> shared{form.Start1, form.Stop1, form.Refresh1, form.Exit1};
    for (QAction* action : shared) {
        QVERIFY2(menu->actions().contains(action), qPrintable(action->text()));
    }
    QVERIFY(menu->actions().contains(form.Tray().ShowAction()));
    QCOMPARE(form.Tray().ShowAction()->text(), QStringLiteral("Show Lunvestra"));

    bool lockedInside = false;
    f.WhileModal(form.About1, [&](QDialog&) {
        lockedInside = true;
        for (QAction* action : shared) {
            lockedInside = lockedInside && !menu->actions().contains(action);
        }
        lockedInside = lockedInside && menu->actions().contains(form.Tray().ShowAction()) &&
                       menu->actions().contains(form.Tray().MuteAction());
    });
    QVERIFY(!f.modalMissing);
    QVERIFY2(lockedInside, "an open dialog must lock the tray's run-control items");
    for (QAction* action : shared) {
        QVERIFY(menu->actions().contains(action));
    }
    // Their enabled states are the main menu's: the tray's Start is the menu's Start.
    form.Start1->trigger();
    QVERIFY(!form.Start1->isEnabled());
    QVERIFY(!form.Exit1->isEnabled());
    form.Stop1->trigger();
}

namespace {

// Closes from outside the program: X11 window managers send WM_DELETE_WINDOW, which Qt
// delivers as a spontaneous close event; Qt's Wayland plugin turns the compositor's
// xdg_toplevel.close into QWindow::close(), whose close event is not spontaneous.
void AddCloseKinds()
{
    QTest::addColumn<bool>("compositor");
    QTest::newRow("X11 window manager") << false;
    QTest::newRow("Wayland compositor") << true;
}

// A failed QCOMPARE returns from this helper only: the calling test is marked as failed but runs
// on. The form must have been shown first, because windowHandle() is null until the native window
// exists.
void CloseFromOutside(TForm1& form, bool compositor, bool expectAccepted)
{
    if (compositor) {
        QCOMPARE(form.windowHandle()->close(), expectAccepted);
    } else {
        WindowManagerClose close;
        Deliver(form, close);
        QCOMPARE(close.isAccepted(), expectAccepted);
    }
}

// The program's message boxes on screen.
QList<QMessageBox*> ShownNotices()
{
    QList<QMessageBox*> shown;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            shown << box;
        }
    }
    return shown;
}

class ShowCounter : public QObject {
public:
    ShowCounter(int& count, QObject* parent) : QObject(parent), count_(count) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        count_ += event->type() == QEvent::Show;
        return false;
    }

private:
    int& count_;
};

}  // namespace

void AwarenessTest::closeFromOutsideWhileMonitoringIsRefusedWithoutATray_data()
{
    AddCloseKinds();
}

void AwarenessTest::closeFromOutsideWhileMonitoringIsRefusedWithoutATray()
{
    QFETCH(bool, compositor);
    Forms f(TwoSets);
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.Tray().InTray());

    form.Start1->trigger();
    int shown = 0;
    QMessageBox* why = nullptr;
    for (int close = 1; close <= 2; ++close) {
        CloseFromOutside(form, compositor, false);
        QVERIFY(form.isVisible());
        QVERIFY(form.Timer1.Enabled());
        // It says why, once for each close, in one box that keeps no loop of its own: it is up
        // as the close returns, and blocks neither the window nor the cycles.
        const QList<QMessageBox*> notices = ShownNotices();
        QCOMPARE(notices.size(), 1);
        if (!why) {
            why = notices.front();
            why->installEventFilter(new ShowCounter(shown, why));
            shown = 1;
        }
        QCOMPARE(notices.front(), why);
        QCOMPARE(shown, close);
        QVERIFY(why->text().contains(QStringLiteral("Stop")));
        QCOMPARE(why->windowTitle(), QStringLiteral("Lunvestra"));
        QCOMPARE(why->textFormat(), Qt::PlainText);
        QCOMPARE(why->windowModality(), Qt::NonModal);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        // A screen reader meets it as an alert.
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(why);
        QVERIFY(alert);
        QCOMPARE(alert->role(), QAccessible::AlertMessage);
        form.Timer1Timer();
        QCOMPARE(form.Led(1)->LedOffColor(), Lime);
    }
    // Stop answers it: the box goes.
    form.Stop1->trigger();
    QVERIFY(ShownNotices().isEmpty());
    CloseFromOutside(form, compositor, true);
    QVERIFY(ShownNotices().isEmpty());
}

void AwarenessTest::theProgramsOwnEndIsNotHeldBack()
{
    // The application's Quit event (quit(), the session manager's end of the session) stops
    // here, so that it only marks the end and leaves the test's event loop alone.
    struct SwallowQuit : QObject {
        bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Quit; }
    } swallow;
    // Qt calls the filter installed last first. This one is installed before the forms exist, so a
    // filter they add to the application sees the Quit event before it is stopped here.
    qApp->installEventFilter(&swallow);
    Forms f(TwoSets);
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.Start1->trigger();
    QVERIFY(!form.Keeper().IsEnding());

    QEvent quit(QEvent::Quit);
    // sendEvent() delivers at once, so the mark can be checked on the next line without running
    // the event loop.
    QCoreApplication::sendEvent(qApp, &quit);
    QVERIFY(form.Keeper().IsEnding());
    // Monitoring is still on, and the same close would be refused without the Quit event before
    // it.
    QVERIFY(form.windowHandle()->close());
    QVERIFY(!form.isVisible());
    qApp->removeEventFilter(&swallow);
}

void AwarenessTest::closeWhileIdleEndsAsExitDoes_data()
{
    AddCloseKinds();
}

void AwarenessTest::closeWhileIdleEndsAsExitDoes()
{
    QFETCH(bool, compositor);
    Forms f;
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    CloseFromOutside(form, compositor, true);
    // The X11 row only hands the event over and reads the answer. Hiding is done by Qt's own
    // close(), which just the Wayland row goes through, so visibility says something there alone.
    if (compositor) {
        QVERIFY(!form.isVisible());
    }
}

void AwarenessTest::rowsStateTheirSetInWords()
{
    Forms f(TwoSets);
    TForm1& form = f.form1();
    QCOMPARE(form.Led(2)->accessibleName(), QStringLiteral("Set 2 bravo: not monitored"));
    QCOMPARE(form.Led(3)->accessibleName(), QStringLiteral("Set 3: not monitored"));

    form.Start1->trigger();
    Silence(f, "127.0.0.2");
    form.Refresh1Click();
    QCOMPARE(form.Led(1)->accessibleName(), QStringLiteral("Set 1 alpha: up"));
    QCOMPARE(form.Led(2)->accessibleName(), QStringLiteral("Set 2 bravo: no reply"));
    // The name holds the state; a description saying it again would be read out twice.
    QAccessibleInterface* silent = QAccessible::queryAccessibleInterface(form.Led(2));
    QVERIFY(silent);
    QCOMPARE(silent->text(QAccessible::Description), QString());
    QCOMPARE(form.Led(3)->accessibleName(), QStringLiteral("Set 3: disabled"));
    // Assistive technology reads the same through the accessibility interface.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(form.Led(2));
    QVERIFY(row);
    QCOMPARE(row->text(QAccessible::Name), QStringLiteral("Set 2 bravo: no reply"));

    form.Stop1->trigger();
    QCOMPARE(form.Led(1)->accessibleName(), QStringLiteral("Set 1 alpha: not monitored"));
    QCOMPARE(form.Led(2)->accessibleName(), QStringLiteral("Set 2 bravo: not monitored"));
    QCOMPARE(form.Led(3)->accessibleName(), QStringLiteral("Set 3: disabled"));
}

// While stopped, a row's words follow what a Save made of its set, not the last cycle's state:
// a set switched on since then is not "disabled".
void AwarenessTest::rowsTellTheEnabledFlagASaveGaveThem()
{
    Forms f(TwoSets);
    TForm1& form = f.form1();
    form.Start1->trigger();
    form.Refresh1Click();
    QCOMPARE(form.Led(3)->accessibleName(), QStringLiteral("Set 3: disabled"));
    form.Stop1->trigger();

    f.WhileModal(form.Preferences1, [&](QDialog&) {
        const PreferencesControls d = f.preferences();
        d.ScrollBar1->setValue(3);
        d.Edit2->setText(QStringLiteral("127.0.0.3"));
        d.CheckBox2->setChecked(true);
        d.Button1->click();
    });
    QVERIFY(f.errors.isEmpty());
    QCOMPARE(f.Read("Set3", "Set"), std::string("1"));
    QCOMPARE(form.Led(3)->accessibleName(), QStringLiteral("Set 3: not monitored"));
}

void AwarenessTest::notifySectionIsReadWhenSettingRuns()
{
    Forms f([](Forms& setup) {
        TwoSets(setup);
        setup.Write("Notify", "Enabled", "0");
        setup.Write("Notify", "After", "7");
    });
    TForm1& form = f.form1();
    QCOMPARE(form.Tracker().Settings(), (NotifySettings{false, 7, 7}));

    // A change to the file counts only from the next `setting`.
    f.Write("Notify", "Enabled", "1");
    f.Write("Notify", "After", "500");
    QCOMPARE(form.Tracker().Settings(), (NotifySettings{false, 7, 7}));
    form.setting();
    QCOMPARE(form.Tracker().Settings(), (NotifySettings{true, 100, 100}));

    // A value that cannot be read is named on standard error once, however often the file is
    // read again; another one is named in its turn.
    f.Write("Notify", "Enabled", "maybe");
    QTemporaryFile err;
    QVERIFY(err.open());
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(err.handle(), 2);
    form.setting();
    form.setting();
    f.Write("Notify", "After", "often");
    form.setting();
    form.setting();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    QVERIFY(err.seek(0));  // the descriptor's writes moved the shared offset
    QCOMPARE(form.Tracker().Settings(), (NotifySettings{true, 3, 1}));
    const QString path = QString::fromStdString(f.appDir + "lunvestra.ini");
    QCOMPARE(QString::fromUtf8(err.readAll()),
             "lunvestra: " + path +
                 ": [Notify] Enabled \"maybe\" is not one of 1/0, true/false, yes/no, on/off; "
                 "it is taken as 1 (on)\n"
                 "lunvestra: " +
                 path +
                 ": [Notify] After \"often\" is not a whole number; it is left out, so a down "
                 "is told after 3 cycles and a return after 1\n");
}

void AwarenessTest::trayFollowsTheRowsWhenTheLogFails()
{
    // Set 1 logs: its outage is a line to write.
    Forms f([](Forms& setup) {
        TwoSets(setup);
        setup.Write("Set1", "Logging", "1");
    });
    TForm1& form = f.form1();
    form.Start1->trigger();
    form.Refresh1Click();
    QCOMPARE(form.Tray().Colour(), Lime);

    // A directory in the log's place fails the file work after the rows are coloured.
    const QString log = QString::fromStdString(f.appDir + "lunvestra.log");
    QVERIFY(QFile::remove(log));
    QVERIFY(QDir().mkdir(log));
    Silence(f, "127.0.0.1");
    form.Refresh1Click();
    QCOMPARE(f.errors.size(), 1);
    QCOMPARE(form.Led(1)->LedOffColor(), Red);
    QCOMPARE(form.Tray().Colour(), Red);
    QVERIFY(form.Tray().ToolTip().contains(QStringLiteral("1: alpha (127.0.0.1), down since")));
}

void AwarenessTest::captionsAreBlackOnSilverUnderADarkTheme()
{
    KrLed row;
    QPalette dark = row.palette();
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Window, QColor(40, 40, 40));
    row.setPalette(dark);
    row.SetCaption(QStringLiteral("MMMMMMMM"));
    const QImage image = row.grab().toImage();
    int dark_pixels = 0;
    int light_pixels = 0;
    // Leaves out columns 0 to 20 and a two-pixel rim, so that what is drawn there cannot count as
    // caption.
    for (int x = 21; x < KrLed::RowWidth - 2; ++x) {
        for (int y = 2; y < KrLed::RowHeight - 2; ++y) {
            const QColor c = image.pixelColor(x, y);
            // Lightness runs from 0 to 255. Silver is 192 and counts as neither, black text counts
            // as dark, and the theme's own text colour at 230 would count as light and fail the
            // test.
            dark_pixels += c.lightness() < 100;
            light_pixels += c.lightness() > 200;
        }
    }
    QVERIFY2(dark_pixels > 20, "the caption is drawn dark");
    QCOMPARE(light_pixels, 0);
}

void AwarenessTest::minimisedDialogComesBackWithoutATray()
{
    Forms f;
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bool cameBack = false;
    f.WhileModal(form.About1, [&](QDialog& dialog) {
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        // Adding the flag keeps the other window states, such as maximised, for the way back.
        dialog.setWindowState(dialog.windowState() | Qt::WindowMinimized);
        form.setWindowState(form.windowState() | Qt::WindowMinimized);
        cameBack =
            QTest::qWaitFor([&] { return !dialog.isMinimized() && !form.isMinimized(); }, 5000);
    });
    QVERIFY(!f.modalMissing);
    QVERIFY2(cameBack, "a minimised modal dialog and its main window must come back");

    // Without a dialog a minimised main window stays minimised.
    form.setWindowState(form.windowState() | Qt::WindowMinimized);
    // Gives a wrong restore time to happen; checked at once, the window would still be minimised
    // either way.
    QTest::qWait(50);
    QVERIFY(form.isMinimized());
}

// The mute is the lamp's, in its menu whatever a dialog locks: the lamp, the rows and the
// cycles go on, and the tooltip says until when.
void AwarenessTest::theLampsMenuMutesAlertsForAnHour()
{
    Forms f(TwoSets);
    TForm1& form = f.form1();
    TrayLamp& tray = form.Tray();
    QAction* mute = tray.MuteAction();
    QVERIFY(tray.Menu()->actions().contains(mute));
    QCOMPARE(mute->text(), QStringLiteral("Mute alerts for 1 hour"));
    form.Start1->trigger();
    form.Refresh1Click();

    const QDateTime before = QDateTime::currentDateTime();
    mute->trigger();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(form.Tracker().Muted());
    QCOMPARE(mute->text(), QStringLiteral("Unmute alerts"));
    const QStringList lines = tray.ToolTip().split('\n');
    QCOMPARE(lines.value(0), QStringLiteral("Lunvestra: 2 up"));
    const QString until = lines.value(1);
    QVERIFY2(until == "alerts muted until " + before.addSecs(3600).toString("HH:mm") ||
                 until == "alerts muted until " + after.addSecs(3600).toString("HH:mm"),
             qPrintable(until));

    Silence(f, "127.0.0.2");
    form.Refresh1Click();
    QCOMPARE(tray.Colour(), Red);
    QVERIFY(tray.ToolTip().contains("alerts muted until"));

    mute->trigger();
    QVERIFY(!form.Tracker().Muted());
    QCOMPARE(mute->text(), QStringLiteral("Mute alerts for 1 hour"));
    QVERIFY(!tray.ToolTip().contains("muted"));
    form.Stop1->trigger();
}

void AwarenessTest::aMuteEndsByItselfAndDoesNotOutliveTheProgram()
{
    QByteArray file;
    QString path;
    {
        Forms f(TwoSets);
        path = QString::fromStdString(f.appDir + "lunvestra.ini");
        TForm1& form = f.form1();
        QFile ini(path);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        file = ini.readAll();
        form.Start1->trigger();
        form.MuteAlerts(1);
        QVERIFY(form.Tracker().Muted());
        QTRY_VERIFY_WITH_TIMEOUT(!form.Tracker().Muted(), 10000);
        QCOMPARE(form.Tray().MuteAction()->text(), QStringLiteral("Mute alerts for 1 hour"));
        form.MuteAlerts();
        form.Stop1->trigger();
        QVERIFY(form.Tracker().Muted());
        QFile again(path);
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), file);  // nothing of the mute is written
    }
    Forms f(TwoSets);
    QVERIFY(!f.form1().Tracker().Muted());
    QCOMPARE(f.form1().Tray().MuteAction()->text(), QStringLiteral("Mute alerts for 1 hour"));
}

QTEST_MAIN(AwarenessTest)
#include "AwarenessTest.moc"
