// Row tooltips, the History window and its plot, on real widgets.
#include <QtTest>

#include <QAccessible>
#include <QComboBox>
#include <QDateTime>
#include <QHelpEvent>
#include <QLabel>
#include <QScreen>
#include <QToolTip>
#include <QTreeWidget>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <thread>
#include <tuple>

#include <cerrno>

#include "FormsFixture.h"
#include "fakes/FakeHistorySource.h"
#include "fakes/StalledHistorySource.h"
#include "monitor/History.h"
#include "monitor/HistoryStore.h"
#include "monitor/KeptHistory.h"
#include "monitor/PlotLayout.h"
#include "monitor/RecentHistory.h"
#include "platform/Sqlite.h"
#include "ui/desktop/TrayLamp.h"
#include "ui/forms/KrLed.h"
#include "ui/forms/RowHints.h"
#include "ui/history/HistoryReads.h"
#include "ui/history/HistoryWindow.h"
#include "ui/history/RttPlot.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

// 2001-09-09 01:46:40 UTC and ten seconds later.
constexpr int64_t kFirstCycleMs = 1'000'000'000'000;
constexpr int64_t kSecondCycleMs = kFirstCycleMs + 10'000;

// Formats in the local time zone, which fromMSecsSinceEpoch uses by default. Expected texts are
// built through this function rather than written out, so the comparisons hold in whatever zone
// the test runs.
QString HhMmSs(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

// One monitored set as text. The members go into the file as they stand, so `enabled` is the
// string "1" or "0" of the key "Set", not a bool.
struct SetRow {
    const char* ip;
    const char* caption;
    const char* enabled;
};

// The first-run file with sets 1, 2 ... as `rows` give them, each with a 100 ms timeout.
void WriteSets(Forms& f, std::initializer_list<SetRow> rows)
{
    f.WriteFirstRun();
    int k = 0;
    for (const SetRow& row : rows) {
        // Counted up before use, because sections are numbered from 1: the first row becomes Set1,
        // the fifth Set5. The tests then use the same number for RowTip, Led and OpenHistory.
        const std::string section = "Set" + std::to_string(++k);
        f.Write(section, "IP", row.ip);
        f.Write(section, "Caption", row.caption);
        f.Write(section, "Set", row.enabled);
        f.Write(section, "TimeOut", "100");
    }
}

// Set 1 answers in 2 ms, set 2 is silent, set 3 does not resolve, set 4 is disabled and set 5
// is a name that resolves to an answering address.
void FiveSets(Forms& f)
{
    WriteSets(f, {{"127.0.0.1", "Loopback", "1"},
                  {"127.0.0.2", "Silent", "1"},
                  {"nowhere.test", "Nowhere", "1"},
                  {"127.0.0.4", "Resting", "0"},
                  {"host.test", "Named", "1"}});
    f.echo.Answer(Ip("127.0.0.1"), 2);
    // Answered without a time, which the tooltip of set 5 tells as 0.000 ms. Nobody monitors this
    // address by number: it is reached only through the name given on the next line.
    f.echo.Answer(Ip("127.0.0.5"));
    f.resolver.AddName("host.test", "host.test", "127.0.0.5");
}

// Runs monitoring cycles by hand at moments the test chooses, with both clocks of the monitor
// replaced. The clocks given to the monitor hold a pointer to this object, so it must stay where
// it is for as long as the monitor may ask the time. Tests create it before they press Start, so
// no cycle is stamped with the machine's real time.
class Cycles {
public:
    explicit Cycles(TForm1& form) : form_(form)
    {
        form_.TheMonitor().SetWallClock([this] { return now; });
        form_.TheMonitor().SetSteadyClock([this] { return steady; });
    }
    // A cycle at wall-clock time `ms`, ten seconds after the last one on the monotonic clock,
    // taken into the store before it returns.
    void RunAt(int64_t ms)
    {
        now = ms;
        // The monotonic clock moves ten seconds whatever `ms` says, which lets a test step the
        // wall clock alone. The first cycle is at 10,000 here; a later one may lie an hour earlier
        // on the wall clock and still be ten seconds later on this one.
        steady += 10'000;
        form_.Timer1Timer();
        // Waits because cycles reach the store apart from the timer call, and a History window
        // could otherwise read before the cycle is there. Running out of time only warns: the
        // checks of the calling test decide whether it matters.
        if (!form_.Recorder().Drain(10'000)) {
            qWarning("the store did not take the cycle within 10 s");
        }
    }
    // The main window shown and exposed, monitoring started and its first cycle stored.
    bool ShowMonitoring()
    {
        // Returns false instead of using QVERIFY, which leaves its function with a plain return
        // and so cannot stand in one that gives back a bool. Callers wrap the call in QVERIFY
        // themselves. The order matters too: the window is exposed before Start, so the first
        // cycle already meets a window on the screen.
        form_.show();
        if (!QTest::qWaitForWindowExposed(&form_)) {
            return false;
        }
        form_.Start1Click();
        RunAt(kFirstCycleMs);
        return true;
    }
    int64_t now = kFirstCycleMs;
    // Raised before each cycle, so the first cycle is stamped 10,000 and not 0.
    int64_t steady = 0;

private:
    TForm1& form_;
};

// 10,000 cycles ten seconds apart: answered in 10 ms, then 1,000 failed cycles, then answered
// in 20 ms.
void TenThousandCycles(CycleHistory& history)
{
    // Indexed by set number, hence SetCount + 1 places with place 0 unused. Only set 1 is filled
    // in here, so plots drawn from this history are read for set 1.
    std::array<int32_t, SetCount + 1> states{};
    std::array<uint32_t, SetCount + 1> rtts{};
    for (int i = 0; i < 10'000; ++i) {
        states[1] = i >= 4000 && i < 5000 ? ssNoReply : ssUp;
        // In microseconds: 10'000 is 10 ms. The failed cycles 4000 to 4999 carry 20'000 as well,
        // so a plot that took the time without looking at the state would draw a curve through the
        // outage, which the plot test would notice.
        rtts[1] = i < 4000 ? 10'000 : 20'000;
        // The stamp is the monotonic moment first and the wall-clock moment second. Both advance
        // by ten seconds a cycle, so the history holds no clock step, and the last cycle lies
        // 99,990,000 ms after the first.
        history.Record({10'000LL * i, kFirstCycleMs + 10'000LL * i}, states, rtts);
    }
}

// Red must exceed both green and blue by more than 60, so a pale band blended over the background
// still counts while greys and white do not: (255, 190, 190) leads by 65 and passes, (255, 200,
// 200) leads by 55 and fails.
bool Reddish(QRgb pixel)
{
    return qRed(pixel) > qGreen(pixel) + 60 && qRed(pixel) > qBlue(pixel) + 60;
}

// The held cycles of set k as a History window reads them, over a range from the first to the
// latest, monitoring stopped at the latest.
HistorySlice Held(const CycleHistory& history, int k)
{
    int64_t fromMs = 0;
    int64_t toMs = 0;
    // Sample is not called on an empty history, since there is no index 0 to ask for. The range
    // then stays from 0 to 0.
    if (history.Size() > 0) {
        const CycleSample first = history.Sample(k, 0);
        const CycleSample last = history.Sample(k, history.Size() - 1);
        toMs = last.wallMs;
        // The length of the range comes from the monotonic clock and its end from the wall clock.
        // For ten thousand cycles it is 99,990,000 ms, which puts the first cycle on the left edge
        // of the plot and the last on the right edge; the column arithmetic of the plot tests
        // rests on that.
        fromMs = toMs - (last.steadyMs - first.steadyMs);
    }
    // The first function tells the present moment and the second the moment monitoring stopped.
    // Giving the same moment for both makes the range end exactly at the latest cycle. HeldWindow
    // passes 0 for the second, which stands for monitoring that goes on.
    return RecentHistory(
               history, [toMs] { return toMs; }, [toMs] { return toMs; })
        .Read(k, fromMs, toMs);
}

// A History window over `history` whose clock stands at its latest cycle, monitoring going on.
class HeldWindow {
public:
    // The clocks capture this object, so a HeldWindow must not be moved or copied. The one given
    // to recent_ reads history_, which is set only after recent_, so it can be asked only once
    // history_ is set.
    HeldWindow(int k, const CycleHistory& history)
        : recent_(
              history, [this] { return Now(); }, [] { return int64_t{0}; }),
          history_(history),
          window(k, recent_, [this] { return Now(); })
    {
    }
    // Asks set 1 whatever set the window shows, because one Record call stamps all sets with the
    // same moment. With no cycles it answers kFirstCycleMs, so that an empty window still has a
    // definite range to draw.
    int64_t Now() const
    {
        return history_.Size() == 0 ? kFirstCycleMs
                                    : history_.Sample(1, history_.Size() - 1).wallMs;
    }

private:
    // The order of the members matters. They are built from top to bottom and destroyed from
    // bottom to top, so the window, which reads recent_ and whose clock reads history_, comes last
    // and goes first.
    RecentHistory recent_;
    const CycleHistory& history_;

public:
    HistoryWindow window;
};

int HistoryWindows(TForm1& form)
{
    // A History window is a child of the main window and is deleted when it closes, so this counts
    // the open ones. Deletion waits for the event loop; after a close, wait for History(k) to
    // become null before counting.
    return static_cast<int>(form.findChildren<HistoryWindow*>().size());
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, and a new test needs both a
// declaration here and a definition. Each slot builds its own fixture, windows and histories. What
// they do share belongs to the application: the tooltip on the screen, the application font and
// the active window. A test that changes one of these has to put it back or set it up for itself.
class HistoryWindowTest : public QObject {
    Q_OBJECT

private slots:
    void tooltipsTellTheLatestOutcome();
    void hoveringShowsTheTooltip();
    void aShownTooltipFollowsTheCycles();
    void rowsShowTooltipsWhileAHistoryIsActive();
    void ipv6HostsAndRequestsThatCouldNotBeSentAreTold();
    void doubleClickOpensOneHistoryPerSetThatFollowsEveryCycle();
    void openingAHistoryChangesNeitherTheMenuNorTheMainWindow();
    void figuresReadAsTheOperatorExpects();
    void plotDrawsTenThousandCyclesWithBandsAndCurve();
    void plotWithoutCyclesSaysSo();
    void everyTextTellsTheCyclesOneMomentThroughAClockStep();
    void aWindowRedrawsOnlyWhenItCanBeSeenAndItsDataChanged();
    void plotOfASetThatNeverAnsweredSaysSo();
    void plotStandsOutOnLightAndDarkThemes();
    void historyTextTakesTheMainWindowsFont();
    void aHistoryIsAWindowToScreenReaders();
    void aHistoryOpensBesideTheMainWindow();
    void anOutageGoingOnIsDrawn();
    void aSingleCycleIsVisible();
    void eachRangeIsReadUpToNowAndChosenByKeyboard();
    void outagesAreListedLatestFirst();
    void aStoreThatKeepsNothingSaysWhy();
    void consolidatedRangesDrawTheirSpreadAndGapsAndAddressChanges();
    void aStoreHeldByAnotherProgramLeavesThisRunInTheWindowAndSaysWhy();
    void aStalledStoreLeavesTheProgramResponsiveAndItsAnswerIsShownWhenItComes();
    void aWindowClosedWhileItsReadIsStalledLeavesNothingBehind();
    void aNewerRangeTakesThePlaceOfTheReadStillWaitingAndAFailedReadSaysWhy();
};

void HistoryWindowTest::tooltipsTellTheLatestOutcome()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    Cycles cycles(form);
    // Before the first cycle there is no address or outcome to tell, so the tip is the number and
    // caption alone, such as "1: Loopback". The disabled set 4 is no exception here; it says
    // "disabled" only once a cycle has run.
    for (int k = 1; k <= 5; ++k) {
        QCOMPARE(form.RowTip(k), QStringLiteral("%1: %2").arg(k).arg(form.Led(k)->Caption()));
    }

    form.Start1Click();
    cycles.RunAt(kFirstCycleMs);
    const QString first = HhMmSs(kFirstCycleMs);
    QCOMPARE(form.RowTip(1),
             "1: Loopback\n127.0.0.1 (127.0.0.1)\nanswered in 2.000 ms at " + first);
    QCOMPARE(form.RowTip(2),
             "2: Silent\n127.0.0.2 (127.0.0.2)\nno reply since " + first + " (1 cycle)");
    QCOMPARE(form.RowTip(3), "3: Nowhere\nnowhere.test\ndoes not resolve since " + first);
    QCOMPARE(form.RowTip(4), QStringLiteral("4: Resting\n127.0.0.4\ndisabled"));
    QCOMPARE(form.RowTip(5), "5: Named\nhost.test (127.0.0.5)\nanswered in 0.000 ms at " + first);

    cycles.RunAt(kSecondCycleMs);
    // The moment stays that of the first failed cycle while the count grows. It is the start of
    // the outage and not the time of the latest probe.
    QCOMPARE(form.RowTip(2),
             "2: Silent\n127.0.0.2 (127.0.0.2)\nno reply since " + first + " (2 cycles)");
    // A name that does not resolve has a start but no count of cycles, so the text after the
    // second cycle is the same as after the first.
    QCOMPARE(form.RowTip(3), "3: Nowhere\nnowhere.test\ndoes not resolve since " + first);

    // After Stop the rows are grey but the tooltip still tells the last outcome; a new Start
    // begins a new history.
    form.Stop1Click();
    QVERIFY(form.RowTip(1).startsWith(QStringLiteral("1: Loopback\n127.0.0.1 (127.0.0.1)\n")));
    form.Start1Click();
    // Start has cleared the run in memory and no cycle has followed yet, so the address and the
    // outcome are gone from the tip again.
    QCOMPARE(form.RowTip(1), QStringLiteral("1: Loopback"));
    form.Stop1Click();
}

void HistoryWindowTest::ipv6HostsAndRequestsThatCouldNotBeSentAreTold()
{
    Forms f([](Forms& forms) {
        // The addresses are written in unusual forms on purpose. The tooltip gives the host as
        // written and then its standard form in brackets, so "FD00:0:0::2" is followed by
        // "(fd00::2)". The fifth set gets no answer at all and is there for the tray, which names
        // it "fd00::9".
        WriteSets(forms, {{"FD00:0:0::2", "Ula", "1"},
                          {"127.0.0.2", "Firewalled", "1"},
                          {"v6.test", "Named", "1"},
                          {"fd00::4", "No IPv6", "1"},
                          {"FD00:0::0009", "Gone", "1"}});
        forms.echo.Answer6("fd00::2", 3);
        // A refused send on a host that has an address counts as a failed cycle: the row turns red
        // and the outage is counted, with the system's reason added on a line of its own.
        forms.echo.RefuseSend(Ip("127.0.0.2"), EPERM);
        forms.resolver.AddName6("v6.test", "v6.test", "fd00:0::7");
        forms.echo.Answer6("fd00::7");
        // This error says that the machine has no address to send from, which tells nothing about
        // the host. The row therefore turns yellow, and the tip says "could not be probed" in
        // place of "no reply".
        forms.echo.RefuseSend6("fd00::4", EADDRNOTAVAIL);
    });
    TForm1& form = f.form1();
    Cycles cycles(form);
    form.Start1Click();
    cycles.RunAt(kFirstCycleMs);
    const QString first = HhMmSs(kFirstCycleMs);
    QCOMPARE(form.RowTip(1), "1: Ula\nFD00:0:0::2 (fd00::2)\nanswered in 3.000 ms at " + first);
    QCOMPARE(form.RowTip(2), "2: Firewalled\n127.0.0.2 (127.0.0.2)\nno reply since " + first +
                                 " (1 cycle)\nthe request could not be sent: Operation not "
                                 "permitted");
    QCOMPARE(form.RowTip(3), "3: Named\nv6.test (fd00::7)\nanswered in 0.000 ms at " + first);
    // IPv6 switched off: set 4 is yellow, and its tooltip says why.
    QCOMPARE(form.RowTip(4), "4: No IPv6\nfd00::4 (fd00::4)\ncould not be probed at " + first +
                                 "\nIPv6 is not available here (Cannot assign requested address: "
                                 "no IPv6 address to send from)");
    QCOMPARE(form.Led(4)->LedOffColor(), QColor(255, 255, 0));
    // The tray names a silent IPv6 host by its standard form.
    QVERIFY2(form.Tray().ToolTip().contains(QStringLiteral("\n5: Gone (fd00::9), down since ")),
             qPrintable(form.Tray().ToolTip()));
    QCOMPARE(form.Led(2)->LedOffColor(), QColor(255, 0, 0));
    HistoryWindow* history = form.OpenHistory(2);
    // The figures come through the reader thread, so the window must have finished reading before
    // they are compared.
    QTRY_VERIFY(history->Status()->isHidden());
    QVERIFY2(history->Figures()->text().endsWith(QStringLiteral(
                 "\nLatest cycle: the request could not be sent: Operation not permitted")),
             qPrintable(history->Figures()->text()));

    // Let through again: the words go with the cycle that had them.
    f.echo.RefuseSend(Ip("127.0.0.2"), 0);
    // Error number 0 has lifted the refusal, but the address was never given an answer, so this
    // cycle fails as a plain timeout. The outage goes on: the tip keeps its first moment and
    // counts 2 cycles, while the reason disappears.
    cycles.RunAt(kSecondCycleMs);
    QTRY_VERIFY2(!history->Figures()->text().contains(QStringLiteral("could not be sent")),
                 qPrintable(history->Figures()->text()));
    QCOMPARE(form.RowTip(2),
             "2: Firewalled\n127.0.0.2 (127.0.0.2)\nno reply since " + first + " (2 cycles)");
    form.Stop1Click();
}

void HistoryWindowTest::hoveringShowsTheTooltip()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    KrLed* row = form.Led(2);
    // The event is handed to the row directly, so this test depends neither on the pointer nor on
    // the delay before a tooltip, nor on which window is active. It needs the same point twice, in
    // the row's own coordinates and in those of the screen.
    QHelpEvent help(QEvent::ToolTip, QPoint(20, 7), row->mapToGlobal(QPoint(20, 7)));
    QApplication::sendEvent(row, &help);
    QTRY_COMPARE(QToolTip::text(), QStringLiteral("2: Silent"));
    // The tooltip belongs to the whole application and would still be there when the next slot
    // starts.
    QToolTip::hideText();
}

namespace {

// Rests the pointer on row k as a user does, and waits for its tooltip.
bool Hover(TForm1& form, int k)
{
    // Hidden first, and waited for, because Qt takes a tooltip away after a short delay. Without
    // the wait, the tooltip of the row hovered before would satisfy the check for a visible one at
    // the end of this function.
    QToolTip::hideText();
    if (!QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000)) {
        return false;
    }
    // The pointer really moves here, unlike in hoveringShowsTheTooltip, so the tooltip appears
    // only after Qt's own delay. That is why the result is polled for up to three seconds.
    QTest::mouseMove(form.Led(k), QPoint(60, 7));
    return QTest::qWaitFor([&] { return QToolTip::isVisible(); }, 3000);
}

}  // namespace

void HistoryWindowTest::aShownTooltipFollowsTheCycles()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    Cycles cycles(form);
    form.show();
    // By default Qt shows tooltips only for widgets in the active window. Activating the form
    // keeps this test apart from rowsShowTooltipsWhileAHistoryIsActive, which checks the opposite
    // case.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.Start1Click();
    cycles.RunAt(kFirstCycleMs);
    const QString first = HhMmSs(kFirstCycleMs);
    QVERIFY(Hover(form, 2));
    QCOMPARE(QToolTip::text(),
             "2: Silent\n127.0.0.2 (127.0.0.2)\nno reply since " + first + " (1 cycle)");

    // The pointer stays; the cycles go on and the tooltip tells each one.
    cycles.RunAt(kSecondCycleMs);
    // Checked without waiting: a tooltip on display has its new text by the time RunAt returns.
    // The pointer is not moved in between, so the text can have changed only through the cycle.
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(),
             "2: Silent\n127.0.0.2 (127.0.0.2)\nno reply since " + first + " (2 cycles)");
    f.echo.Answer(Ip("127.0.0.2"), 3);
    cycles.RunAt(kSecondCycleMs + 10'000);
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), "2: Silent\n127.0.0.2 (127.0.0.2)\nanswered in 3.000 ms at " +
                                   HhMmSs(kSecondCycleMs + 10'000));
    // A new Start begins a new history: the caption alone, as before its first cycle.
    form.Stop1Click();
    form.Start1Click();
    QCOMPARE(QToolTip::text(), QStringLiteral("2: Silent"));

    // Another row's tooltip is left alone by a cycle, and a hidden one is not brought back.
    QVERIFY(Hover(form, 1));
    cycles.RunAt(kSecondCycleMs + 20'000);
    QVERIFY(QToolTip::text().startsWith(QStringLiteral("1: Loopback\n")));
    QToolTip::hideText();
    // Waits until the tooltip is really gone. The check after the next cycle would otherwise see
    // the old one still fading out and take it for one brought back.
    QTRY_VERIFY(!QToolTip::isVisible());
    cycles.RunAt(kSecondCycleMs + 30'000);
    QVERIFY(!QToolTip::isVisible());
    form.Stop1Click();
}

// An operator reads a History while hovering over the rows of the main window, which is then not
// active. Qt shows no tooltips in an inactive window unless the window asks for it, so the test
// first makes sure that the form is inactive and only then hovers.
void HistoryWindowTest::rowsShowTooltipsWhileAHistoryIsActive()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    Cycles cycles(form);
    QVERIFY(cycles.ShowMonitoring());
    HistoryWindow* history = form.OpenHistory(1);
    // Away from the rows, so the pointer reaches them.
    history->move(form.frameGeometry().right() + 40, form.y());
    QApplication::setActiveWindow(history);
    QVERIFY(QTest::qWaitForWindowActive(history));
    QVERIFY(!form.isActiveWindow());
    QVERIFY(Hover(form, 2));
    QVERIFY(QToolTip::text().startsWith(QStringLiteral("2: Silent\n")));
    QToolTip::hideText();
    form.Stop1Click();
}

// The rule is one window per set: a second double click on the same row gives back the window
// already open, and one on another row opens another. The windows are not modal, so the timer, the
// rows and further double clicks go on working beside them.
void HistoryWindowTest::doubleClickOpensOneHistoryPerSetThatFollowsEveryCycle()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    Cycles cycles(form);
    QVERIFY(cycles.ShowMonitoring());

    QTest::mouseDClick(form.Led(2), Qt::LeftButton, Qt::NoModifier, QPoint(40, 7));
    HistoryWindow* history = form.History(2);
    QVERIFY(history != nullptr);
    QVERIFY(history->isVisible());
    QVERIFY(history->isWindow());
    QVERIFY(!history->isModal());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(history->windowTitle(), QStringLiteral("History - 2: Silent"));
    QTRY_VERIFY(history->Status()->isHidden());
    QVERIFY2(history->Figures()->text().startsWith(QStringLiteral("Cycles: 1 in")),
             qPrintable(history->Figures()->text()));

    QTest::mouseDClick(form.Led(2), Qt::LeftButton, Qt::NoModifier, QPoint(40, 7));
    // The same pointer and a count of 1 are both needed. The pointer alone would not show a second
    // window opened beside the first.
    QCOMPARE(form.History(2), history);
    QCOMPARE(HistoryWindows(form), 1);
    QTest::mouseDClick(form.Led(1), Qt::LeftButton, Qt::NoModifier, QPoint(40, 7));
    QVERIFY(form.History(1) != nullptr && form.History(1) != history);
    QCOMPARE(HistoryWindows(form), 2);

    // Usable while monitoring: the next cycle is in it as soon as the event loop runs.
    cycles.RunAt(kSecondCycleMs);
    // Polled, since the cycle has to be read back before it can be shown. Set 2 was silent in both
    // cycles, hence 0.00 % over two of them.
    QTRY_VERIFY2(history->Figures()->text().startsWith(QStringLiteral(
                     "Cycles: 2 in the last hour, every cycle\nAvailability: 0.00 % of the time")),
                 qPrintable(history->Figures()->text()));
    QTRY_VERIFY2(form.History(1)->Figures()->text().contains(QStringLiteral("min 2.000 ms")),
                 qPrintable(form.History(1)->Figures()->text()));

    history->close();
    // The window is deleted through the event loop, so the entry for set 2 becomes null a little
    // after close returns. The window of set 1 stays open.
    QTRY_COMPARE(form.History(2), nullptr);
    QCOMPARE(HistoryWindows(form), 1);
    form.Stop1Click();
}

void HistoryWindowTest::openingAHistoryChangesNeitherTheMenuNorTheMainWindow()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    Cycles cycles(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The phases build on one another and must stay in this order: the cycle of the third needs
    // the Start of the second. `enter` brings the form into the phase, and `menu` is the state it
    // must have both before and after the windows open.
    struct Phase {
        const char* name;
        std::function<void()> enter;
        MenuState menu;
    };
    const Phase phases[] = {
        {"idle", [] {}, Idle},
        {"monitoring before the first cycle", [&] { form.Start1Click(); },
         MonitoringBeforeFirstCycle},
        {"monitoring after a cycle", [&] { cycles.RunAt(kFirstCycleMs); },
         MonitoringAfterFirstCycle},
    };
    for (const Phase& phase : phases) {
        phase.enter();
        QCOMPARE(MenuOf(form), phase.menu);
        const QSize size = form.size();
        // Taken after the phase was entered, and no cycle runs until the second picture, so a
        // differing pixel can come only from opening the two windows. They are opened in the two
        // possible ways, by call and by double click.
        const QImage before = form.grab().toImage();
        form.OpenHistory(3);
        QTest::mouseDClick(form.Led(1), Qt::LeftButton, Qt::NoModifier, QPoint(40, 7));
        QCoreApplication::processEvents();
        QVERIFY2(MenuOf(form) == phase.menu, phase.name);
        QCOMPARE(form.size(), size);
        QVERIFY2(form.grab().toImage() == before, phase.name);
        QVERIFY2(form.History(1) != nullptr && form.History(3) != nullptr, phase.name);
        form.History(1)->close();
        form.History(3)->close();
        // Both windows must be gone before the next phase starts. Otherwise OpenHistory would find
        // the old ones, and nothing would be opened in that phase.
        QTRY_VERIFY(form.History(1) == nullptr && form.History(3) == nullptr);
    }
    form.Stop1Click();
}

void HistoryWindowTest::figuresReadAsTheOperatorExpects()
{
    // Answered in 10 ms, silent twice (each lasting its timeout longer), answered in 20 and 30 ms.
    HistorySlice cycles;
    int64_t t = kFirstCycleMs;
    for (const auto& [state, rttMs, coveredMs] :
         {std::tuple{ssUp, 10, 10'000}, std::tuple{ssNoReply, 0, 13'000},
          std::tuple{ssNoReply, 0, 13'000}, std::tuple{ssUp, 20, 10'000},
          std::tuple{ssUp, 30, 10'000}}) {
        // Each cycle covers the time up to the next one, and the times follow without a gap. The
        // failures therefore run from +10,000 to +36,000 ms, which is 10,000 + 13,000 + 13,000 and
        // agrees with the outage and the address change below. Round-trip times are kept in
        // microseconds, hence the factor 1000.
        cycles.cycles.push_back({t, state, static_cast<uint32_t>(rttMs * 1000), coveredMs, 0});
        t += coveredMs;
    }
    cycles.outages.push_back(
        {kFirstCycleMs + 10'000, kFirstCycleMs + 36'000, false, 26'000, 2, {}});
    cycles.changes.push_back({kFirstCycleMs + 36'000, {"db-1", "10.0.0.1"}, {"db-2", "10.0.0.2"}});

    HistorySlice buckets;
    buckets.tier = HistoryTier::TenMinutes;
    // Availability weighs time and loss weighs cycles, so the two disagree on purpose: 900,000 of
    // 1,230,000 ms gives 73.17 %, while 30 of 120 cycles gives 25 %. Jitter is kept as a sum with
    // its count, so buckets can be joined: (59,000 + 29,000) / (59 + 29) is 1,000 µs, told as
    // 1.000 ms.
    buckets.buckets = {{kFirstCycleMs, kFirstCycleMs + 600'000, 60, 60, 0, 600'000, 600'000, 8'000,
                        10'000, 14'000, 59'000, 59},
                       {kFirstCycleMs + 600'000, kFirstCycleMs + 1'200'000, 60, 30, 2, 630'000,
                        300'000, 20'000, 30'000, 50'000, 29'000, 29}};

    const struct {
        const char* name;
        // A reference, so the two slices above are not copied. The empty slice of the last case is
        // a temporary, which lives as long as the array because it is bound in a braced aggregate;
        // giving this struct a constructor would end that.
        const HistorySlice& slice;
        // For the single cycles, 30 of 56 seconds were answered, which is 53.57 %, against 3 of 5
        // cycles. The answers of 10, 20 and 30 ms have the median 20, and each differs from the
        // one before by 10, the jitter expected here.
        HistoryRange range;
        QString text;
    } cases[] = {
        {"every cycle", cycles, HistoryRange::Hour,
         "Cycles: 5 in the last hour, every cycle\n"
         "Availability: 53.57 % of the time (3 of 5 cycles answered)\n"
         "Loss: 40.00 % (2 of 5 cycles unanswered)\n"
         "Round-trip time: median 20.000 ms, p95 30.000 ms, jitter 10.000 ms (min 10.000 ms, "
         "max 30.000 ms)\n"
         "Outages: 1\n"
         "Address changed to db-2 at " +
             QDateTime::fromMSecsSinceEpoch(kFirstCycleMs + 36'000)
                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        {"consolidated", buckets, HistoryRange::Week,
         "Cycles: 120 in the last week, from 10-minute buckets\n"
         "Availability: 73.17 % of the time (90 of 120 cycles answered)\n"
         "Loss: 25.00 % (30 of 120 cycles unanswered)\n"
         "Round-trip time: median 10.000 ms, p95 30.000 ms of the 10-minute means, jitter "
         "1.000 ms (min 8.000 ms, max 50.000 ms)\n"
         "Outages: none"},
        {"not monitored", HistorySlice{}, HistoryRange::Year,
         "Cycles: 0 in the last year, every cycle\nAvailability: not monitored\nRound-trip time: "
         "no reply\nOutages: none"},
    };
    for (const auto& c : cases) {
        // The text is made by a static function from the slice and the range alone, so neither a
        // window nor an event loop is needed.
        QCOMPARE(HistoryWindow::FiguresText(c.slice, c.range), c.text);
    }
}

void HistoryWindowTest::plotDrawsTenThousandCyclesWithBandsAndCurve()
{
    CycleHistory history;
    TenThousandCycles(history);
    RttPlot plot;
    plot.resize(800, 320);
    plot.Show(Held(history, 1));
    const QImage image = plot.grab().toImage();
    // With this variable set, the drawn plot is also saved under the path it names, for looking
    // at. The checks below run the same either way.
    if (qEnvironmentVariableIsSet("LUNVESTRA_PLOT_IMAGE")) {
        image.save(qEnvironmentVariable("LUNVESTRA_PLOT_IMAGE"));
    }
    const QRect area = plot.PlotArea();
    const auto xAt = [&](int cycle) {
        // Maps a cycle number to its column: 0 lies on the left edge, 9999 on the right, and
        // adding 0.5 rounds to the nearest. With 701 columns, cycle 4500 falls on 700 * 4500 /
        // 9999 = 315.03, so column 315.
        return area.left() + static_cast<int>((area.width() - 1) * cycle / 9999.0 + 0.5);
    };
    const QColor curve = RttPlot::ColoursOf(plot.palette()).curve;
    // Where the curve crosses a column, from the top.
    const auto curveAt = [&](int x) {
        // Starts below the top row and stops above the bottom one, to leave the frame out. It
        // gives back the first match from the top, or -1 when the column has no pixel of exactly
        // the curve's colour.
        for (int y = area.top() + 1; y < area.bottom(); ++y) {
            if (QColor(image.pixel(x, y)) == curve) {
                return y;
            }
        }
        return -1;
    };

    // Three cycles near both ends and in the middle of the outage from 4000 to 4999. Each column
    // must be red over more than half of its height and hold no piece of curve, although these
    // cycles were recorded with a round-trip time.
    for (int cycle : {4100, 4500, 4900}) {
        const int x = xAt(cycle);
        int reddish = 0;
        for (int y = area.top() + 1; y < area.bottom(); ++y) {
            reddish += Reddish(image.pixel(x, y)) ? 1 : 0;
        }
        QVERIFY2(reddish > area.height() / 2, qPrintable(QString::number(cycle)));
        QCOMPARE(curveAt(x), -1);
    }
    for (int cycle : {1000, 3000, 6000, 9000}) {
        QVERIFY2(!Reddish(image.pixel(xAt(cycle), area.center().y() + 3)),
                 qPrintable(QString::number(cycle)));
    }
    // 20 ms stands twice as high above the axis as 10 ms.
    const int y10 = curveAt(xAt(2000));
    const int y20 = curveAt(xAt(8000));
    QVERIFY(y10 > 0 && y20 > 0);
    // Heights are measured up from the bottom of the area, since rows count downwards. Doubling
    // the lower height doubles its rounding too, hence the three pixels of tolerance: 100 rows for
    // 10 ms against 199 for 20 ms differ by 1 and pass.
    QVERIFY2(qAbs((area.bottom() - y10) * 2 - (area.bottom() - y20)) <= 3,
             qPrintable(QStringLiteral("%1 %2").arg(y10).arg(y20)));
}

void HistoryWindowTest::plotWithoutCyclesSaysSo()
{
    CycleHistory history;
    HeldWindow held(7, history);
    HistoryWindow& window = held.window;
    window.Refresh(QStringLiteral("Empty"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.windowTitle(), QStringLiteral("History - 7: Empty"));
    QCOMPARE(window.Figures()->text(),
             QStringLiteral("Cycles: 0 in the last hour, every cycle\nAvailability: not "
                            "monitored\nRound-trip time: no reply\nOutages: none"));
    // Distinct from "No reply in this range", which is for a set that was probed and stayed
    // silent. Nothing recorded must not look like a failure.
    QCOMPARE(window.Plot()->Message(), QStringLiteral("Not monitored in this range"));
    const QImage image = window.Plot()->grab().toImage();
    QVERIFY(!image.isNull());
}

// The moment a cycle took is the one its texts tell: the History, the row's tooltip, the tray
// and the outage line, also when the wall clock is set back an hour afterwards.
void HistoryWindowTest::everyTextTellsTheCyclesOneMomentThroughAClockStep()
{
    Forms f([](Forms& forms) {
        // Set 2 answers the first cycle here, unlike in the other tests, so that it goes down at
        // the second one. That gives the outage a start which is not also the start of monitoring.
        // Logging is switched on for the lines compared further down.
        FiveSets(forms);
        forms.Write("Set2", "Logging", "1");
        forms.echo.Answer(Ip("127.0.0.2"), 3);
    });
    TForm1& form = f.form1();
    Cycles cycles(form);
    form.Start1Click();
    cycles.RunAt(kFirstCycleMs);
    // An answer that takes far longer than the set's timeout of 100 ms counts as none, so set 2 is
    // silent from the next cycle on.
    f.echo.Answer(Ip("127.0.0.2"), INT_MAX);
    cycles.RunAt(kSecondCycleMs);
    // The wall clock goes back an hour, while RunAt still moves the monotonic clock on by ten
    // seconds. This cycle carries an earlier time of day than the one before it and yet belongs
    // after it.
    cycles.RunAt(kSecondCycleMs + 10'000 - 3'600'000);

    const QString down = HhMmSs(kSecondCycleMs);
    HistoryWindow* history = form.OpenHistory(2);
    QTRY_VERIFY(history->Status()->isHidden());
    QCOMPARE(history->Outages()->topLevelItemCount(), 1);
    QTreeWidgetItem* outage = history->Outages()->topLevelItem(0);
    // The start of the outage stays the moment of the second cycle. Were it taken as the earliest
    // wall-clock time among the failed cycles, it would be the third one, an hour too early.
    QCOMPARE(outage->text(0), QDateTime::fromMSecsSinceEpoch(kSecondCycleMs)
                                  .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(outage->text(1), QStringLiteral("going on"));
    QCOMPARE(outage->text(3), QStringLiteral("2"));
    QVERIFY2(form.RowTip(2).endsWith("no reply since " + down + " (2 cycles)"),
             qPrintable(form.RowTip(2)));
    QVERIFY2(
        form.Tray().ToolTip().split('\n').contains("2: Silent (127.0.0.2), down since " + down),
        qPrintable(form.Tray().ToolTip()));
    QFile log(QString::fromStdString(f.appDir + "lunvestra.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(log.readAll()).split(QStringLiteral("\r\n"));
    Clock& clock = SystemClock();
    // Skips the first line and compares the next two. Each failed cycle writes its own line with
    // its own moment, so the second line has an earlier time than the first. The log takes whole
    // seconds, hence the division by 1000.
    QCOMPARE(lines.mid(1, 2),
             (QStringList{QString::fromStdString(clock.DateTextAt(kSecondCycleMs / 1000) + " " +
                                                 clock.TimeTextAt(kSecondCycleMs / 1000) +
                                                 " Silent is down"),
                          QString::fromStdString(
                              clock.DateTextAt((kSecondCycleMs + 10'000 - 3'600'000) / 1000) + " " +
                              clock.TimeTextAt((kSecondCycleMs + 10'000 - 3'600'000) / 1000) +
                              " Silent is down")}));

    // The plot keeps the cycles ten seconds apart and marks the hour the clock went back.
    history->Plot()->grab();
    const PlotLayout& layout = history->Plot()->Layout();
    // Between the last two cycles the wall clock moved by 10,000 - 3,600,000 = -3,590,000 ms and
    // the monotonic clock by 10,000. The step is the difference between the two, exactly
    // -3,600,000.
    QCOMPARE(layout.steps.size(), size_t{1});
    QCOMPARE(layout.steps[0].changeMs, int64_t{-3'600'000});
    form.Stop1Click();
}

namespace {

// Counts the paint events of the object it is installed on. It returns false so that the events
// still reach that object; returning true would swallow them, and the plot would never be drawn.
// Qt drops a filter when it is destroyed, so a counter may go before the plot it watches.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

}  // namespace

void HistoryWindowTest::aWindowRedrawsOnlyWhenItCanBeSeenAndItsDataChanged()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    Cycles cycles(form);
    form.Start1Click();
    cycles.RunAt(kFirstCycleMs);
    HistoryWindow* history = form.OpenHistory(1);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    PaintCounter counter;
    history->Plot()->installEventFilter(&counter);
    // Runs the event loop several times because handling one event can post another: an update
    // asked for in the first pass is painted in a later one. It gives back the count since the
    // test last set it to zero.
    const auto settled = [&] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        return counter.paints;
    };
    settled();
    counter.paints = 0;

    // Until the store has taken what was handed to it and the window has read it.
    const auto quiet = [&] {
        // A failed QVERIFY in here leaves only the lambda. The failure is recorded, but the test
        // itself goes on after the call.
        QVERIFY(form.Recorder().Drain(10'000));
        // Starting from -1 makes the loop run at least once, as the count is never negative. It
        // ends after a round of 100 ms in which nothing was painted.
        int before = -1;
        while (before != counter.paints) {
            before = counter.paints;
            QTest::qWait(100);
            settled();
        }
    };

    // The cycle is read once the store has it, and drawn.
    cycles.RunAt(kSecondCycleMs);
    QTRY_VERIFY2(history->Figures()->text().startsWith(QStringLiteral("Cycles: 2 in")),
                 qPrintable(history->Figures()->text()));
    quiet();
    QVERIFY(counter.paints >= 1);
    // A refresh with nothing new draws nothing.
    counter.paints = 0;
    // Same caption, same data: Refresh may be called as often as wanted without costing a repaint.
    // The count was set to zero only after quiet(), so a late paint of the last cycle is not taken
    // for one of this call.
    history->Refresh(form.Led(1)->Caption());
    QCOMPARE(settled(), 0);

    // Hidden, it follows no cycle; shown again, it catches up.
    history->hide();
    // Both cycles go into the store while the window is hidden. It keeps its old text of 2 cycles
    // and paints nothing, and jumps to 4 when it is shown again.
    cycles.RunAt(kSecondCycleMs + 10'000);
    cycles.RunAt(kSecondCycleMs + 20'000);
    QTest::qWait(100);
    QCOMPARE(settled(), 0);
    QVERIFY(history->Figures()->text().startsWith(QStringLiteral("Cycles: 2 in")));
    history->show();
    QTRY_VERIFY2(history->Figures()->text().startsWith(QStringLiteral("Cycles: 4 in")),
                 qPrintable(history->Figures()->text()));
    QTRY_VERIFY(settled() > 0);

    // Start begins a new run; the store keeps the last one in the range.
    form.Stop1Click();
    form.Start1Click();
    cycles.RunAt(kSecondCycleMs + 30'000);
    // 4 cycles of the first run and 1 of the second. The tooltips begin anew at Start, whereas
    // this window reads its range from the store and so spans both runs.
    QTRY_VERIFY2(history->Figures()->text().startsWith(QStringLiteral("Cycles: 5 in")),
                 qPrintable(history->Figures()->text()));
    form.Stop1Click();
}

void HistoryWindowTest::plotOfASetThatNeverAnsweredSaysSo()
{
    CycleHistory history;
    std::array<int32_t, SetCount + 1> states{};
    // Every set is disabled except set 2, which is probed and never answers. One history thus
    // serves both messages: set 2 for "No reply", and set 5 for "Not monitored".
    states.fill(ssDisabled);
    states[2] = ssNoReply;
    for (int i = 0; i < 30; ++i) {
        history.Record({10'000LL * i, kFirstCycleMs + 10'000LL * i}, states, {});
    }
    RttPlot plot;
    plot.resize(640, 300);
    plot.Show(Held(history, 2));
    QImage image = plot.grab().toImage();
    QCOMPARE(plot.Message(), QStringLiteral("No reply in this range"));
    // No value axis of 0 to 0.001 ms: left of the plot only the axis title stands, no labels.
    const QRect area = plot.PlotArea();
    const QColor background = RttPlot::ColoursOf(plot.palette()).background;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // The axis title stands left of column 30, and the last two columns before the area are
        // left out. Everything between has to be plain background, as a digit of a scale would be
        // drawn there.
        for (int x = 30; x < area.left() - 2; ++x) {
            QVERIFY2(QColor(image.pixel(x, y)) == background,
                     qPrintable(QStringLiteral("label pixel at %1,%2").arg(x).arg(y)));
        }
    }
    // The message stands in the middle of the bands.
    int marked = 0;
    const QColor band = RttPlot::ColoursOf(plot.palette()).band;
    // Looks along 80 pixels of the middle row, all of them inside the band. Those not in the
    // band's colour belong to the letters of the message, and more than 5 are wanted so that a
    // stray pixel does not pass for text.
    for (int x = area.center().x() - 40; x < area.center().x() + 40; ++x) {
        const QColor c(image.pixel(x, area.center().y()));
        marked += c != band ? 1 : 0;
    }
    QVERIFY(marked > 5);
    QVERIFY(Reddish(image.pixel(area.left() + 10, area.top() + 10)));

    plot.Show(Held(history, 5));  // disabled all along
    image = plot.grab().toImage();
    QCOMPARE(plot.Message(), QStringLiteral("Not monitored in this range"));
}

// The contrast is measured on the drawn pixels, against the plot's own background.
void HistoryWindowTest::plotStandsOutOnLightAndDarkThemes()
{
    CycleHistory history;
    TenThousandCycles(history);
    // The colours of the plot are derived from the palette, so each theme sets the roles that may
    // go into them. The platform's own palette is tried as a third theme.
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Window, QColor(45, 45, 45));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(0, 90, 200));
    dark.setColor(QPalette::Mid, QColor(60, 60, 60));
    QPalette light = QApplication::palette();
    light.setColor(QPalette::Base, Qt::white);
    light.setColor(QPalette::Highlight, QColor(140, 190, 255));
    light.setColor(QPalette::Mid, QColor(190, 190, 190));
    const std::pair<const char*, QPalette> themes[] = {
        {"dark", dark}, {"light", light}, {"platform", QApplication::palette()}};
    for (const auto& [name, palette] : themes) {
        RttPlot plot;
        // Set before Show and grab, so that layout and drawing both use this theme. A new plot for
        // each theme keeps nothing from the one before.
        plot.setPalette(palette);
        plot.resize(800, 320);
        plot.Show(Held(history, 1));
        const QImage image = plot.grab().toImage();
        const QRect area = plot.PlotArea();
        const RttPlot::Colours colours = RttPlot::ColoursOf(plot.palette());
        const QColor background(image.pixel(2, 2));
        QCOMPARE(background, colours.background);
        const auto contrast = [&](const QColor& c) {
            return ContrastRatio(
                {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                 static_cast<uint8_t>(c.blue())},
                {static_cast<uint8_t>(background.red()), static_cast<uint8_t>(background.green()),
                 static_cast<uint8_t>(background.blue())});
        };
        // Cycle 2000 lies in the middle of the 10 ms stretch and cycle 4500 in the middle of the
        // outage. Both are far from any change, so a column lost to integer division does no harm.
        const int curveX = area.left() + (area.width() - 1) * 2000 / 9999;
        const int bandX = area.left() + (area.width() - 1) * 4500 / 9999;
        const lunvestra::PlotLayout& layout = plot.Layout();
        // Turns a time into a pixel row. RowsAbove counts up from the axis, and rows count down
        // the image, hence the subtraction from the bottom. It takes the top of the value axis
        // from the layout, so the rows stay right when the scale changes.
        const auto rowOf = [&](double ms) {
            return area.bottom() - lunvestra::RowsAbove(ms, layout.value.topMs, area.height());
        };
        // The curve stands at 10 ms there; the grid line of 0 ms is the frame, the next one up
        // lies a step above it.
        const QColor curve(image.pixel(curveX, rowOf(10)));
        const QColor band(image.pixel(bandX, area.center().y() + 3));
        const QColor grid(image.pixel(area.left() + 5, rowOf(layout.value.stepMs)));
        // First the drawn pixels must be exactly the colours ColoursOf promises; only then is
        // their contrast measured. Without this, a probe that missed its line could pass on the
        // contrast of something else.
        QCOMPARE(curve, colours.curve);
        QCOMPARE(band, colours.band);
        QCOMPARE(grid, colours.grid);
        for (const auto& [what, colour] :
             {std::pair{"curve", curve}, std::pair{"band", band}, std::pair{"grid", grid}}) {
            QVERIFY2(contrast(colour) >= RttPlot::kMinContrast,
                     qPrintable(QStringLiteral("%1 %2 on %3: %4:1")
                                    .arg(name, what, background.name())
                                    .arg(contrast(colour))));
        }
    }
}

void HistoryWindowTest::historyTextTakesTheMainWindowsFont()
{
    QFont themed(QStringLiteral("DejaVu Serif"));
    themed.setPointSize(15);
    const QFont before = QApplication::font();
    // Changed before the window is built, as the question is whether the window still takes the
    // form's font and not the application's. The old font is restored below for the tests that
    // follow.
    QApplication::setFont(themed);
    CycleHistory history;
    HeldWindow held(4, history);
    HistoryWindow& window = held.window;
    window.Refresh(QStringLiteral("Four"));
    // Differences are collected and judged only after the font is restored. A QVERIFY inside the
    // loop would leave the test at the first difference, with the changed font still set for the
    // whole application.
    QStringList wrong;
    for (QWidget* w : {static_cast<QWidget*>(&window), static_cast<QWidget*>(window.Plot()),
                       static_cast<QWidget*>(window.Figures())}) {
        if (w->font() != TForm1::FormFont()) {
            wrong << w->metaObject()->className() + QStringLiteral(": ") + w->font().toString();
        }
    }
    QApplication::setFont(before);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
}

// The name a screen reader tells is the window's title, which Refresh makes from the set number
// and the caption. The role must be that of an ordinary window, to match one that is not modal.
void HistoryWindowTest::aHistoryIsAWindowToScreenReaders()
{
    CycleHistory history;
    HeldWindow held(4, history);
    HistoryWindow& window = held.window;
    window.Refresh(QStringLiteral("Four"));
    window.show();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&window);
    QVERIFY(face != nullptr);
    QCOMPARE(face->role(), QAccessible::Window);
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("History - 4: Four"));
}

// Wherever the main window stands, its History opens on the screen and clear of it.
void HistoryWindowTest::aHistoryOpensBesideTheMainWindow()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect screen = form.screen()->availableGeometry();
    // The width left over beside the main window. The three positions are the left edge, the
    // middle and the right edge of the screen, so the wider free side is once on the right, once
    // about equal and once on the left.
    const int across = screen.width() - form.frameGeometry().width();
    for (const int left : {0, across / 2, across}) {
        form.move(screen.left() + left, screen.top());
        QCoreApplication::processEvents();
        HistoryWindow* history = form.OpenHistory(1);
        QVERIFY(QTest::qWaitForWindowExposed(history));
        const QRect placed = history->frameGeometry();
        const QString where = QStringLiteral("main %1,%2 %3x%4, history %5,%6 %7x%8")
                                  .arg(form.frameGeometry().x())
                                  .arg(form.frameGeometry().y())
                                  .arg(form.frameGeometry().width())
                                  .arg(form.frameGeometry().height())
                                  .arg(placed.x())
                                  .arg(placed.y())
                                  .arg(placed.width())
                                  .arg(placed.height());
        QVERIFY2(screen.contains(placed), qPrintable(where));
        // Beside it: as little of the main window hidden as the screen allows.
        const int room = std::max(screen.right() - form.frameGeometry().right(),
                                  form.frameGeometry().left() - screen.left());
        const QRect hidden = placed.intersected(form.frameGeometry());
        // What cannot be avoided when the window is wider than the wider free side. On a screen of
        // 1000 with a main window of 400 in the middle, 300 are free on either side, so a History
        // of 500 may cover 200. Where it fits, the overlap must be empty.
        const int mustHide = std::max(0, placed.width() - room);
        QVERIFY2(hidden.width() <= mustHide, qPrintable(where));
        history->close();
        // The next position needs a newly opened window. OpenHistory would give back the old one,
        // still placed for the former position.
        QTRY_COMPARE(form.History(1), nullptr);
    }
}

namespace {

// Pixels of the plot's area in `colour`, or reddish ones when `colour` is invalid.
int PixelsOf(const RttPlot& plot, const QImage& image, const QColor& colour)
{
    const QRect area = plot.PlotArea();
    int n = 0;
    // Both bounds are included, because a QRect's bottom and right are its last row and column and
    // not one beyond. An invalid QColor(), as the test of a going outage passes it, chooses
    // Reddish instead of an exact colour.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            n += (colour.isValid() ? QColor(pixel) == colour : Reddish(pixel)) ? 1 : 0;
        }
    }
    return n;
}

}  // namespace

void HistoryWindowTest::anOutageGoingOnIsDrawn()
{
    CycleHistory history;
    std::array<int32_t, SetCount + 1> states{};
    std::array<uint32_t, SetCount + 1> rtts{};
    states.fill(ssDisabled);
    for (int i = 0; i < 60; ++i) {
        // 59 answers and then one failure as the very last cycle, so the outage has a start but no
        // later cycle to mark its end. This is the case in which a band could shrink to nothing.
        states[1] = i < 59 ? ssUp : ssNoReply;
        rtts[1] = 5'000;
        history.Record({10'000LL * i, kFirstCycleMs + 10'000LL * i}, states, rtts);
    }
    HeldWindow held(1, history);
    HistoryWindow& window = held.window;
    window.Refresh(QStringLiteral("One"));
    window.resize(800, 420);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.Outages()->topLevelItemCount(), 1);
    QCOMPARE(window.Outages()->topLevelItem(0)->text(1), QStringLiteral("going on"));
    // 59 of 60 cycles, or 590 of 600 seconds. The clock of HeldWindow stands at the start of the
    // last cycle, and yet that cycle weighs ten seconds like the others; counted as no time at
    // all, it would leave 100 %.
    QVERIFY2(window.Figures()->text().contains(QStringLiteral("Availability: 98.33 % of the time")),
             qPrintable(window.Figures()->text()));
    const QImage image = window.Plot()->grab().toImage();
    const int red = PixelsOf(*window.Plot(), image, QColor());
    // A band over the plot's height, wider than a line.
    QVERIFY2(red >= 2 * window.Plot()->PlotArea().height(), qPrintable(QString::number(red)));
}

// A line needs two points, so a lone answer has no curve to be part of and must be marked in some
// other way.
void HistoryWindowTest::aSingleCycleIsVisible()
{
    CycleHistory history;
    std::array<int32_t, SetCount + 1> states{};
    std::array<uint32_t, SetCount + 1> rtts{};
    states.fill(ssDisabled);
    states[1] = ssUp;
    rtts[1] = 5'000;
    history.Record({10'000, kFirstCycleMs}, states, rtts);
    HeldWindow held(1, history);
    HistoryWindow& window = held.window;
    window.Refresh(QStringLiteral("One"));
    window.resize(800, 420);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage image = window.Plot()->grab().toImage();
    const int marked = PixelsOf(*window.Plot(), image, RttPlot::ColoursOf(window.palette()).curve);
    // At least nine pixels, as many as a square of three by three, in exactly the curve's colour.
    QVERIFY2(marked >= 9, qPrintable(QString::number(marked)));
}

namespace {

// One hour after the first cycle, so in the range of an hour kFirstCycleMs lies exactly on the
// left edge.
constexpr int64_t kNowMs = kFirstCycleMs + 3'600'000;

QString MomentText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

void HistoryWindowTest::eachRangeIsReadUpToNowAndChosenByKeyboard()
{
    FakeHistorySource source;
    HistoryWindow window(3, source, [] { return kNowMs; });
    window.Refresh(QStringLiteral("Three"));
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QComboBox* choice = window.RangeChoice();
    QStringList names;
    for (int i = 0; i < choice->count(); ++i) {
        names << choice->itemText(i);
    }
    QCOMPARE(names, (QStringList{"Last hour", "Last 6 hours", "Last day", "Last week", "Last month",
                                 "Last year"}));
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(choice);
    // A screen reader on Linux names a combo box by the label it is labelled by, and tells
    // its value as the name.
    QCOMPARE(face->role(), QAccessible::ComboBox);
    QCOMPARE(face->text(QAccessible::Value), QStringLiteral("Last hour"));
    const auto labels = face->relations(QAccessible::Label);
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels[0].first->text(QAccessible::Name), QStringLiteral("Range:"));
    // The first read has already happened when the window was shown, with the range of an hour
    // that ends at the window's clock.
    QCOMPARE(source.lastFromMs, kNowMs - 3'600'000);
    QCOMPARE(source.lastToMs, kNowMs);

    // Alt+R reaches it; each arrow down takes the next range, read at once.
    QTest::keyClick(&window, Qt::Key_R, Qt::AltModifier);
    QVERIFY(choice->hasFocus());
    // A month is counted as 30 days and a year as 365, whatever the calendar says. The spans
    // follow the order of the choices after "Last hour", so each press of the arrow meets its own.
    const int64_t spans[] = {6 * 3'600'000LL, 86'400'000LL, 7 * 86'400'000LL, 30 * 86'400'000LL,
                             365 * 86'400'000LL};
    for (const int64_t span : spans) {
        const int reads = source.reads;
        QTest::keyClick(choice, Qt::Key_Down);
        // Compared without waiting, since a window built without HistoryReads asks its source
        // before the key press returns. Exactly one more read is wanted: a second one for the same
        // choice would double the load on a slow store.
        QCOMPARE(source.reads, reads + 1);
        QCOMPARE(source.lastFromMs, kNowMs - span);
        QCOMPARE(source.lastToMs, kNowMs);
    }
    QCOMPARE(window.Range(), HistoryRange::Year);
    QVERIFY(window.Figures()->text().startsWith(QStringLiteral("Cycles: 0 in the last year")));
}

void HistoryWindowTest::outagesAreListedLatestFirst()
{
    FakeHistorySource source;
    HistorySlice& slice = source.slices[2];
    for (int i = 0; i < 10; ++i) {
        // Cycles 3, 4 and 5 are silent, which agrees with the first outage below: from +30,000 to
        // +60,000 ms, 30 seconds and 3 cycles.
        slice.cycles.push_back(
            {kFirstCycleMs + 10'000LL * i, i < 3 || i > 5 ? ssUp : ssNoReply, 1'000, 10'000, 0});
    }
    // Given oldest first, and the window turns the order round. The second outage is open, so its
    // end of 0 is not shown as a time but as "going on", and its 95,000 ms read "1 min 35 s". No
    // cycle of the slice belongs to it, which shows that the list comes from the outages and is
    // not worked out from the cycles.
    slice.outages = {{kFirstCycleMs + 30'000, kFirstCycleMs + 60'000, false, 30'000, 3, {}},
                     {kNowMs - 95'000, 0, true, 95'000, 9, {}}};
    HistoryWindow window(2, source, [] { return kNowMs; });
    window.Refresh(QStringLiteral("Two"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTreeWidget* list = window.Outages();
    QCOMPARE(QAccessible::queryAccessibleInterface(list)->text(QAccessible::Name),
             QStringLiteral("Outages"));
    QStringList header;
    for (int c = 0; c < list->columnCount(); ++c) {
        header << list->headerItem()->text(c);
    }
    QCOMPARE(header, (QStringList{"Start", "End", "Duration", "Cycles"}));
    const QStringList rows[] = {
        {MomentText(kNowMs - 95'000), "going on", "1 min 35 s", "9"},
        {MomentText(kFirstCycleMs + 30'000), MomentText(kFirstCycleMs + 60'000), "30 s", "3"}};
    QCOMPARE(list->topLevelItemCount(), 2);
    for (int r = 0; r < 2; ++r) {
        QStringList texts;
        for (int c = 0; c < 4; ++c) {
            texts << list->topLevelItem(r)->text(c);
        }
        QCOMPARE(texts, rows[r]);
    }
    QVERIFY(window.Figures()->text().contains(QStringLiteral("\nOutages: 2")));

    // A range without outages says so.
    source.slices[2].outages.clear();
    // Choosing another range makes the window read again, and only so does it notice the emptied
    // list. The old rows have to be removed and not merely added to.
    window.SetRange(HistoryRange::Day);
    QCOMPARE(list->topLevelItemCount(), 0);
    QVERIFY(window.Figures()->text().contains(QStringLiteral("\nOutages: none")));
}

void HistoryWindowTest::aStoreThatKeepsNothingSaysWhy()
{
    FakeHistorySource source;
    HistoryWindow window(1, source, [] { return kNowMs; });
    window.Refresh(QStringLiteral("One"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.Health()->isHidden());

    source.health = {false, "history is not being kept: /x/lunvestra.db: Disk full", ""};
    window.Refresh(QStringLiteral("One"));
    QTRY_VERIFY(window.Health()->isVisible());
    QCOMPARE(window.Health()->text(),
             QStringLiteral("history is not being kept: /x/lunvestra.db: Disk full"));
    // Plain text, because the words contain a path and a message from elsewhere. Left to Qt's
    // automatic choice, something like <b> in them would be taken as markup and vanish from the
    // text.
    QCOMPARE(window.Health()->textFormat(), Qt::PlainText);

    // A store that cannot be read: the reason, and the range drawn as one gap.
    source.health = {};
    source.failure = "/x/lunvestra.db: <b>file is not a database</b>";
    window.Refresh(QStringLiteral("One"));
    // Here the store's words stand alone. A window that reads through HistoryReads puts "history
    // cannot be read: " before them, as the last test of this file expects.
    QTRY_COMPARE(window.Health()->text(),
                 QStringLiteral("/x/lunvestra.db: <b>file is not a database</b>"));
    // With nothing read, the plot has to say "unknown" for the whole range, and a gap does that.
    // An empty slice without one would not set an unreadable store apart from a quiet one.
    QCOMPARE(window.Plot()->Slice().gaps.size(), size_t{1});

    source.failure.clear();
    window.Refresh(QStringLiteral("One"));
    QTRY_VERIFY(window.Health()->isHidden());
}

void HistoryWindowTest::consolidatedRangesDrawTheirSpreadAndGapsAndAddressChanges()
{
    // A week from ten-minute buckets: up for the first half, not monitored for a day, then up
    // again at another address.
    HistorySlice slice;
    slice.tier = HistoryTier::TenMinutes;
    const int64_t week = 7 * 86'400'000LL;
    slice.fromMs = kNowMs - week;
    slice.toMs = kNowMs;
    // A week has 1008 buckets of ten minutes. The 144 of the day after the middle are left out, so
    // 864 are made. Half a week is a whole number of buckets, so no bucket lies across the edge of
    // the gap.
    for (int64_t t = slice.fromMs; t < kNowMs; t += 600'000) {
        if (t >= slice.fromMs + week / 2 && t < slice.fromMs + week / 2 + 86'400'000) {
            continue;
        }
        // The three times are the smallest, the mean and the largest of the bucket: 5, 10 and 20
        // ms. The probes further down look for the curve at 10 and for the spread at 15 and 7,
        // which lie between these.
        slice.buckets.push_back(
            {t, t + 600'000, 60, 60, 0, 600'000, 600'000, 5'000, 10'000, 20'000, 0, 0});
    }
    slice.gaps.push_back({slice.fromMs + week / 2, slice.fromMs + week / 2 + 86'400'000});
    slice.changes.push_back(
        {slice.fromMs + week / 2 + 86'400'000, {"db-1", "10.0.0.1"}, {"db-2", "10.0.0.2"}});
    RttPlot plot;
    plot.resize(800, 320);
    plot.Show(slice);
    const QImage image = plot.grab().toImage();
    const lunvestra::PlotLayout& layout = plot.Layout();
    QVERIFY(layout.consolidated);
    QCOMPARE(layout.changes.size(), size_t{1});
    QCOMPARE(layout.changes[0].address, std::string("db-2"));
    const QRect area = plot.PlotArea();
    const RttPlot::Colours colours = RttPlot::ColoursOf(plot.palette());
    const auto rowOf = [&](double ms) {
        return area.bottom() - lunvestra::RowsAbove(ms, layout.value.topMs, area.height());
    };
    // A quarter in: the mean on the curve, the spread above and below it.
    const int x = area.left() + area.width() / 4;
    QCOMPARE(QColor(image.pixel(x, rowOf(10))), colours.curve);
    QCOMPARE(QColor(image.pixel(x, rowOf(15))), colours.spread);
    QCOMPARE(QColor(image.pixel(x, rowOf(7))), colours.spread);
    // The day not monitored: no curve, no band, and hatched.
    const int gapX = area.left() + static_cast<int>(area.width() * (0.5 + 1.0 / 14));
    int hatched = 0;
    for (int y = area.top() + 1; y < area.bottom(); ++y) {
        const QColor c(image.pixel(gapX, y));
        QVERIFY2(c != colours.curve && c != colours.band, qPrintable(QString::number(y)));
        hatched += c == colours.grid ? 1 : 0;
    }
    QVERIFY(hatched > 5);
}

// Another program holds lunvestra.db with an exclusive lock from before the window program
// starts: the real recorder keeps nothing, and the window shows why, and this run's cycles.
void HistoryWindowTest::aStoreHeldByAnotherProgramLeavesThisRunInTheWindowAndSaysWhy()
{
    // Declared before the fixture, so that it is destroyed after it and the lock lasts as long as
    // the program runs. It is filled inside the set-up function because the folder is known only
    // there, and because the lock must exist before the form opens the store.
    std::unique_ptr<SqliteDatabase> holder;
    Forms f([&](Forms& forms) {
        FiveSets(forms);
        holder = std::make_unique<SqliteDatabase>(forms.appDir + "lunvestra.db",
                                                  SqliteDatabase::Mode::Create);
        // The transaction is never ended, so the lock stays until the connection closes. Creating
        // a table in it makes it a real write and not merely a lock asked for.
        holder->Exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE held(x)");
    });
    TForm1& form = f.form1();
    Cycles cycles(form);
    form.Start1Click();
    cycles.RunAt(kFirstCycleMs);
    cycles.RunAt(kSecondCycleMs);
    HistoryWindow* history = form.OpenHistory(2);
    QVERIFY(QTest::qWaitForWindowExposed(history));
    QTRY_VERIFY(history->Health()->isVisible());
    QVERIFY2(history->Health()->text().startsWith(QStringLiteral("history is not being kept: ")),
             qPrintable(history->Health()->text()));
    QVERIFY2(history->Health()->text().contains(QString::fromStdString(f.appDir + "lunvestra.db")),
             qPrintable(history->Health()->text()));
    // These two cycles can come only from memory, since the store took none. The warning and the
    // figures stand side by side: a store out of reach takes away the past but not the present
    // run.
    QTRY_VERIFY2(
        history->Figures()->text().startsWith(QStringLiteral("Cycles: 2 in the last hour")),
        qPrintable(history->Figures()->text()));
    QCOMPARE(history->Outages()->topLevelItemCount(), 1);
    QCOMPARE(history->Outages()->topLevelItem(0)->text(1), QStringLiteral("going on"));
    form.Stop1Click();
    history->close();
}

namespace {

const QString kReading = QString::fromUtf8("Reading the stored history\u2026");

// The window program's store read through a disk that stalls until the test lets it answer.
std::shared_ptr<StalledHistorySource> StallTheStore(Forms& f)
{
    // The real reader of the store is wrapped, so what comes out after a release is the true
    // history. The form and the test share the wrapper: the form reads through it, while the test
    // stalls, releases and counts. Call this before a History window opens, or the first read goes
    // past it, and release each stall before the form ends, because the end waits for the reader.
    TForm1& form = f.form1();
    auto stalled = std::make_shared<StalledHistorySource>(std::make_shared<StoreReader>(
        HistoryPath(f.appDir), [&form] { return form.Recorder().Health(); }));
    form.ReadStoreThrough(stalled);
    return stalled;
}

// Whether the accessible tree under `widget` holds a text that says `text`.
bool Announced(QWidget* widget, const QString& text)
{
    // Looks at the direct children only. A widget without an accessible interface gives a null
    // pointer, and the loop then ends at once with false. Invisible children do not count, so a
    // hidden label with the right words is not taken as announced.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    for (int i = 0; face != nullptr && i < face->childCount(); ++i) {
        QAccessibleInterface* child = face->child(i);
        if (child != nullptr && child->text(QAccessible::Name) == text &&
            !child->state().invisible) {
            return true;
        }
    }
    return false;
}

}  // namespace

// The store does not answer: the program goes on (events, rows, cycles, another History window)
// while each window shows this run's cycles from memory and says that it reads, and each window
// waits for one read at most, however many cycles ask again.
void HistoryWindowTest::aStalledStoreLeavesTheProgramResponsiveAndItsAnswerIsShownWhenItComes()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    const std::shared_ptr<StalledHistorySource> stalled = StallTheStore(f);
    Cycles cycles(form);
    QVERIFY(cycles.ShowMonitoring());
    cycles.RunAt(kSecondCycleMs);

    HistoryWindow* silent = form.OpenHistory(2);
    QVERIFY(QTest::qWaitForWindowExposed(silent));
    // Waits until the reader thread is really inside the stalled read. Only then does what the
    // window shows tell something about a store that does not answer.
    QVERIFY(stalled->WaitBegun(1));
    QVERIFY(silent->Status()->isVisible());
    QCOMPARE(silent->Status()->text(), kReading);
    QCOMPARE(silent->Status()->textFormat(), Qt::PlainText);
    QVERIFY(Announced(silent, kReading));
    QVERIFY(silent->Health()->isHidden());
    QVERIFY2(silent->Figures()->text().startsWith(QStringLiteral("Cycles: 2 in the last hour")),
             qPrintable(silent->Figures()->text()));
    QCOMPARE(silent->Outages()->topLevelItemCount(), 1);

    // The event loop runs, and the rows follow the cycles: set 2 answers now.
    bool ran = false;
    QTimer::singleShot(0, &form, [&] { ran = true; });
    QTRY_VERIFY(ran);
    f.echo.Answer(Ip("127.0.0.2"), 4);
    // Five cycles on top of the two before, which makes the 7 expected below. They also end the
    // outage of set 2, as its first answer comes at kSecondCycleMs + 10,000.
    for (int i = 1; i <= 5; ++i) {
        cycles.RunAt(kSecondCycleMs + 10'000 * i);
        QCoreApplication::processEvents();
    }
    QCOMPARE(form.Led(2)->LedOffColor(), QColor(0, 255, 0));
    QTRY_VERIFY2(silent->Figures()->text().startsWith(QStringLiteral("Cycles: 7 in the last hour")),
                 qPrintable(silent->Figures()->text()));
    QVERIFY(silent->Status()->isVisible());

    // A second window opens and reads from memory too.
    QTest::mouseDClick(form.Led(1), Qt::LeftButton, Qt::NoModifier, QPoint(40, 7));
    HistoryWindow* loopback = form.History(1);
    QVERIFY(loopback != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(loopback));
    QVERIFY(loopback->Status()->isVisible());
    QVERIFY2(loopback->Figures()->text().startsWith(QStringLiteral("Cycles: 7 in")),
             qPrintable(loopback->Figures()->text()));
    // Still the first read alone, and no more than one waiting per window.
    QCOMPARE(stalled->Begun(), 1);
    // The read under way counts as pending, so the bound is that one and one waiting for each of
    // the two windows. Without the replacing of older requests, it would grow with every cycle.
    QVERIFY(form.Reads().Thread().Pending() <= 3);

    // The disk answers: the store's history, the words gone.
    stalled->Release();
    QTRY_VERIFY(silent->Status()->isHidden());
    QTRY_VERIFY(loopback->Status()->isHidden());
    QVERIFY(!Announced(silent, kReading));
    QTRY_VERIFY2(silent->Figures()->text().startsWith(QStringLiteral("Cycles: 7 in the last hour")),
                 qPrintable(silent->Figures()->text()));
    QVERIFY(silent->Health()->isHidden());
    // The outage now has its end, the moment of the first answer. Before the cycles above it was
    // still going on.
    QCOMPARE(silent->Outages()->topLevelItem(0)->text(1), MomentText(kSecondCycleMs + 10'000));
    QVERIFY(form.Reads().Thread().Idle(10'000));
    // The requests of seven cycles and two windows took four reads at most.
    QVERIFY2(stalled->Begun() <= 4, qPrintable(QString::number(stalled->Begun())));
    // None of the reads may run on the thread of the test, which is also that of the windows: one
    // stalled there would freeze the whole program.
    for (const std::thread::id& id : stalled->Threads()) {
        QVERIFY(id != std::this_thread::get_id());
    }

    // The disk stalls again after it answered: the window keeps the store's answer and, once
    // the read is overdue, says that it reads; the next answer takes its place.
    stalled->Stall();
    // Noted before the cycle, so that the wait below is for a read begun after the disk stalled
    // again and not for an earlier one.
    const int begun = stalled->Begun();
    cycles.RunAt(kSecondCycleMs + 60'000);
    QTRY_VERIFY(stalled->Begun() > begun);
    // The words appear only after the read has taken a while, hence the longer wait. At the first
    // stall they were there at once, because the store had not given the window anything yet.
    QTRY_VERIFY_WITH_TIMEOUT(silent->Status()->isVisible(), 10'000);
    QVERIFY2(silent->Figures()->text().startsWith(QStringLiteral("Cycles: 7 in the last hour")),
             qPrintable(silent->Figures()->text()));
    stalled->Release();
    QTRY_VERIFY(silent->Status()->isHidden());
    QTRY_VERIFY2(silent->Figures()->text().startsWith(QStringLiteral("Cycles: 8 in the last hour")),
                 qPrintable(silent->Figures()->text()));
    form.Stop1Click();
}

// A window closed while its read waits on the disk: nothing is shown to it, its later request
// is dropped, and the reader thread is the only one left, ended with the program.
void HistoryWindowTest::aWindowClosedWhileItsReadIsStalledLeavesNothingBehind()
{
    // Outside the inner block, since the last check needs the thread's number after the form and
    // all its parts are gone.
    std::vector<pid_t> readers;
    {
        Forms f(FiveSets);
        TForm1& form = f.form1();
        const std::shared_ptr<StalledHistorySource> stalled = StallTheStore(f);
        Cycles cycles(form);
        form.Start1Click();
        cycles.RunAt(kFirstCycleMs);

        // A QPointer becomes null by itself when the window is deleted, which is how the test
        // notices the deletion. A plain pointer would be left dangling.
        QPointer<HistoryWindow> history = form.OpenHistory(3);
        QVERIFY(QTest::qWaitForWindowExposed(history));
        QVERIFY(stalled->WaitBegun(1));
        // Another cycle's request waits behind the stalled one.
        cycles.RunAt(kSecondCycleMs);
        QTRY_COMPARE(form.Reads().Thread().Pending(), size_t{2});
        history->close();
        QTRY_VERIFY(!history);
        QCOMPARE(form.History(3), nullptr);
        // Closing drops the request that was waiting. The one under way cannot be called back and
        // stays until the disk answers, so the count falls from 2 to 1 and not to 0.
        QCOMPARE(form.Reads().Thread().Pending(), size_t{1});

        stalled->Release();
        QVERIFY(form.Reads().Thread().Idle(10'000));
        // Still one read after the release: the dropped request was never begun, not merely
        // ignored when it was answered.
        QCOMPARE(stalled->Begun(), 1);
        QCOMPARE(stalled->Finished(), 1);
        // The answer, handed to no window, goes through the event loop.
        QTest::qWait(50);

        // The next window reads at once, on the same thread.
        HistoryWindow* again = form.OpenHistory(3);
        QTRY_VERIFY(again->Status()->isHidden());
        QVERIFY2(again->Figures()->text().startsWith(QStringLiteral("Cycles: 2 in")),
                 qPrintable(again->Figures()->text()));
        form.Stop1Click();
        // A read still stalled as the program ends: the end waits for the disk, then nothing
        // of the reads is left.
        stalled->Stall();
        again->SetRange(HistoryRange::Day);
        // The third read: the first one stalled, the second filled the new window, and this one is
        // for the range of a day. It has to be under way before the block ends, or there would be
        // nothing to wait for.
        QVERIFY(stalled->WaitBegun(3));
        readers = stalled->Tasks();
        // Three reads under one thread number, so opening another window did not start another
        // thread.
        QCOMPARE(std::set<pid_t>(readers.begin(), readers.end()).size(), size_t{1});
        // Linux keeps an entry here for each living thread of the process. Finding it now gives
        // the check after the block its meaning: the same entry must then have disappeared.
        QVERIFY(std::filesystem::exists("/proc/self/task/" + std::to_string(readers[0])));
        // Leaving the block waits for the stalled read, which holds up this thread, so the release
        // has to come from another one. The pause of 100 ms lets the end begin first. The thread
        // is detached and holds its own share of the source, which therefore outlives the block if
        // need be.
        std::thread disk([stalled] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stalled->Release();
        });
        disk.detach();
    }
    // Polled, because the entry can outlast the end of the thread by a moment.
    QTRY_VERIFY_WITH_TIMEOUT(
        !std::filesystem::exists("/proc/self/task/" + std::to_string(readers[0])), 10'000);
}

// A range chosen while a read waits takes the place of the one chosen before it; the answer for
// the range left is not shown; a store that answers with an error is said, over this run's
// cycles.
void HistoryWindowTest::aNewerRangeTakesThePlaceOfTheReadStillWaitingAndAFailedReadSaysWhy()
{
    CycleHistory history;
    TenThousandCycles(history);
    const int64_t nowMs = history.Sample(1, history.Size() - 1).wallMs;
    const RecentHistory recent(
        history, [nowMs] { return nowMs; }, [] { return int64_t{0}; });
    auto source = std::make_shared<FakeHistorySource>();
    // The store holds a single cycle of 7 ms, while memory holds ten thousand. The number in the
    // figures thus tells at each step which of the two the window shows.
    source->slices[1].cycles.push_back({nowMs - 1000, ssUp, 7000, 1000, 0});
    auto stalled = std::make_shared<StalledHistorySource>(source);
    const KeptHistory kept(stalled, recent);
    // Declared after the sources and before the window. Destruction runs the other way: the window
    // goes first, then the reader with its thread, and only then the histories it may still be
    // reading.
    HistoryReads reads;
    HistoryWindow window(1, kept, reads, [nowMs] { return nowMs; });
    window.Refresh(QStringLiteral("One"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(stalled->WaitBegun(1));
    QVERIFY(window.Status()->isVisible());
    // An hour of cycles ten seconds apart, with both ends counted: 3600 / 10 + 1 = 361.
    QVERIFY2(window.Figures()->text().startsWith(QStringLiteral("Cycles: 361 in the last hour")),
             qPrintable(window.Figures()->text()));

    // Memory stands in at once while the store has not answered yet.
    window.SetRange(HistoryRange::Day);
    // Memory covers a little more than a day, so the day is full: 86,400 / 10 + 1 = 8641 cycles.
    QVERIFY2(window.Figures()->text().startsWith(QStringLiteral("Cycles: 8641 in the last day")),
             qPrintable(window.Figures()->text()));
    window.SetRange(HistoryRange::Week);
    QVERIFY(window.Status()->isVisible());
    // The read for the hour is under way and the one for the week waits. The day chosen in between
    // has lost its place, or there would be three.
    QCOMPARE(reads.Thread().Pending(), size_t{2});
    stalled->Release();
    QTRY_VERIFY(window.Status()->isHidden());
    QVERIFY(reads.Thread().Idle(10'000));
    const auto ranges = stalled->Ranges();
    // The store was asked for the hour and the week and never for the day. The start of each range
    // tells which one it was, as all of them end at the same moment.
    QCOMPARE(ranges.size(), size_t{2});
    QCOMPARE(ranges[0].first, nowMs - RangeMs(HistoryRange::Hour));
    QCOMPARE(ranges[1].first, nowMs - RangeMs(HistoryRange::Week));
    // Gives an answer that is still on its way the chance to arrive, so that the comparison below
    // would catch the hour's answer being shown in place of the week's.
    QCoreApplication::processEvents();
    // With one answer the median, p95, minimum and maximum are the same value, and jitter is "not
    // known", since it needs two answers to compare. The noun is singular for one cycle.
    QCOMPARE(window.Figures()->text(),
             QStringLiteral("Cycles: 1 in the last week, every cycle\n"
                            "Availability: 100.00 % of the time (1 of 1 cycle answered)\n"
                            "Loss: 0.00 % (0 of 1 cycle unanswered)\n"
                            "Round-trip time: median 7.000 ms, p95 7.000 ms, jitter not known "
                            "(min 7.000 ms, max 7.000 ms)\n"
                            "Outages: none"));

    // Away and back to a range the store answered, while the disk stalls again: that range's
    // cycles (the store's earlier answer, or memory's once the store is slow), never those of the
    // range left.
    stalled->Stall();
    window.SetRange(HistoryRange::Day);
    QVERIFY(stalled->WaitBegun(3));
    window.SetRange(HistoryRange::Week);
    // Looks several times over 300 ms, because an answer for the wrong range or a switch to memory
    // could come late. Only the range is compared: either number of cycles is right while the disk
    // stalls.
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(window.Figures()->text().contains(QStringLiteral(" in the last week, ")),
                 qPrintable(window.Figures()->text()));
        QTest::qWait(100);
    }
    stalled->Release();
    QTRY_VERIFY(window.Status()->isHidden());
    QTRY_VERIFY2(window.Figures()->text().startsWith(QStringLiteral("Cycles: 1 in the last week")),
                 qPrintable(window.Figures()->text()));

    // The store fails: its words above the plot, this run's cycles in it, nothing being read.
    source->failure = "/x/lunvestra.db: <b>database disk image is malformed</b>";
    // Another range makes the window read again and so meet the failure. The cycles shown below it
    // are the 8641 from memory, as the store's answer for the week would not fit this range.
    window.SetRange(HistoryRange::Day);
    QTRY_VERIFY(window.Health()->isVisible());
    QCOMPARE(
        window.Health()->text(),
        QStringLiteral(
            "history cannot be read: /x/lunvestra.db: <b>database disk image is malformed</b>"));
    QCOMPARE(window.Health()->textFormat(), Qt::PlainText);
    QVERIFY(window.Status()->isHidden());
    QVERIFY2(window.Figures()->text().startsWith(QStringLiteral("Cycles: 8641 in the last day")),
             qPrintable(window.Figures()->text()));
}

// Makes the main function with a QApplication, which the widgets need, and runs the slots in
// order. The include after it is needed because the class with Q_OBJECT is defined in this source
// file and not in a header.
QTEST_MAIN(HistoryWindowTest)
#include "HistoryWindowTest.moc"
