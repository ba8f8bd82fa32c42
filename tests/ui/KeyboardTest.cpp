// The window driven from the keyboard, and what it tells assistive technology, on real widgets.
#include <QtTest>

#include <QAccessible>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>

#include <set>

#include "FormsFixture.h"
#include "ui/forms/KrLed.h"
#include "ui/history/HistoryWindow.h"
#include "ui/history/RttPlot.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

// Sets 1 and 2 answer, set 3 is disabled.
void ThreeSets(Forms& f)
{
    f.WriteFirstRun();
    // The refresh value is huge, so no cycle comes from time passing during a test; the tests ask
    // for each cycle with Refresh1Click.
    f.Write("Settings", "Refresh", "100000");
    for (int k = 1; k <= 3; ++k) {
        const std::string section = "Set" + std::to_string(k);
        f.Write(section, "IP", "127.0.0." + std::to_string(k));
        f.Write(section, "Caption", std::string(1, char('a' + k - 1)));
        f.Write(section, "Set", k == 3 ? "0" : "1");
    }
    // Answers are registered for the two enabled addresses alone; set 3 is switched off and gets
    // none.
    f.echo.Answer(Ip("127.0.0.1"));
    f.echo.Answer(Ip("127.0.0.2"));
}

// Key presses follow the focus, and a widget has the focus only while its window is active. The
// result is false if activation does not come in time, so callers wrap it in QVERIFY and stop
// there.
bool ShowActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// The set whose row has the focus, or 0.
int FocusedRow(TForm1& form)
{
    // hasFocus is false for every row while another window is active, so 0 can also mean that the
    // form lost activation.
    for (int k = 1; k <= SetCount; ++k) {
        if (form.Led(k)->hasFocus()) {
            return k;
        }
    }
    return 0;
}

QString NameOf(QObject* object)
{
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible ? accessible->text(QAccessible::Name) : QStringLiteral("<none>");
}

}  // namespace

// Qt Test runs each private slot as a test of its own, once per row where a slot of the same name
// ending in _data exists. Each test builds its own Forms, so settings, focus and monitoring do not
// carry over.
class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void menusHaveMnemonicsAndStandardKeys();
    void keysReachOnlyWhatTheMenuReaches();
    void tabReachesTheRowsAndArrowsFollowTheNumbers();
    void view30KeepsTheKeyboardOnTheShownColumn();
    void enterAndTheContextMenuOpenTheHistory();
    void shiftF10OpensTheRowMenuAsTheMenuKeyDoes();
    void historyWindowClosesWithItsKeys_data();
    void historyWindowClosesWithItsKeys();
    void focusFromTheKeyboardIsDrawn();
    void unusedRowsReadByTheirNumber();
    void preferencesFieldsAreNamedByTheirLabels();
    void historyWindowAndPlotAreNamed();
    void dialogsAnswerTheCallerAtOnce();
};

// Collects the letter after each ampersand in a set per menu, then checks the keys that work
// without opening a menu.
void KeyboardTest::menusHaveMnemonicsAndStandardKeys()
{
    Forms f;
    TForm1& form = f.form1();
    // One underlined letter per text, each letter once per menu.
    const QList<QList<QString>> menus{
        {form.Application1->title(), form.Settings1->title()},
        {form.Start1->text(), form.Stop1->text(), form.Refresh1->text(), form.Exit1->text()},
        {form.Preferences1->text(), form.About1->text()}};
    for (const QList<QString>& menu : menus) {
        std::set<QChar> letters;
        for (const QString& text : menu) {
            // Exactly one ampersand also means that indexOf below finds it, so the next character
            // is the mnemonic. Lower case makes "S" and "s" count as the same letter, as they do
            // on the keyboard.
            QCOMPARE(text.count(QLatin1Char('&')), 1);
            letters.insert(text.at(text.indexOf(QLatin1Char('&')) + 1).toLower());
        }
        // The set drops duplicates: if two of the four items in the second menu shared a letter,
        // it would hold 3 entries against 4 texts.
        QCOMPARE(letters.size(), size_t(menu.size()));
    }

    QCOMPARE(form.Start1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    QCOMPARE(form.Stop1->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    QVERIFY(form.Refresh1->shortcuts().contains(QKeySequence(Qt::Key_F5)));
    QCOMPARE(form.Exit1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Only its presence is checked. Tests that press this key read it from the action instead of
    // spelling it out.
    QVERIFY(!form.Preferences1->shortcut().isEmpty());
    QVERIFY(form.About1->shortcut().isEmpty());
}

// Walks from idle to monitoring, back to idle and into the dialog by keys alone, comparing the
// menu state after each change.
void KeyboardTest::keysReachOnlyWhatTheMenuReaches()
{
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    // Read before monitoring starts, because the action's shortcut is empty while monitoring. The
    // copy lets the test press the key when it should do nothing and compare it again after Stop.
    const QKeySequence preferences = form.Preferences1->shortcut();

    QTest::keySequence(&form, QKeySequence(Qt::CTRL | Qt::Key_E));
    QCOMPARE(MenuOf(form), MonitoringBeforeFirstCycle);
    // "Settings" is disabled while monitoring: its item's key does nothing.
    QVERIFY(form.Preferences1->shortcut().isEmpty());
    QTest::keySequence(&form, preferences);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(MenuOf(form), MonitoringBeforeFirstCycle);
    // Exit is disabled while monitoring.
    QTest::keySequence(&form, QKeySequence(Qt::CTRL | Qt::Key_Q));
    QVERIFY(form.isVisible());

    // Stop must bring back both the idle menu and the very shortcut that Start took away.
    QTest::keySequence(&form, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    QCOMPARE(MenuOf(form), Idle);
    QCOMPARE(form.Preferences1->shortcut(), preferences);
    QTest::keySequence(&form, preferences);
    QTRY_COMPARE(QApplication::activeModalWidget(), static_cast<QWidget*>(&f.form2()));
    QCOMPARE(MenuOf(form), DialogOpenFromIdle);
    // Button2 is the dialog's Cancel button; the menu has to be idle again as soon as the click
    // returns.
    f.preferences().Button2->click();
    QCOMPARE(MenuOf(form), Idle);
}

// Rows are numbered down two columns, 1 to 30 and 31 to 60. Up and Down change the number by one,
// Left and Right by thirty, and a move past either end leaves the focus where it is.
void KeyboardTest::tabReachesTheRowsAndArrowsFollowTheNumbers()
{
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    for (int k = 1; k <= SetCount; ++k) {
        QCOMPARE(form.Led(k)->focusPolicy(), Qt::StrongFocus);
    }
    // The focus starts on the form itself, so that the first Tab has a known origin and must land
    // on row 1.
    form.setFocus();
    QTest::keyClick(&form, Qt::Key_Tab);
    QCOMPARE(FocusedRow(form), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(FocusedRow(form), 2);

    struct Step {
        Qt::Key key;
        int row;
    };
    // Starts from row 2. The second Up stays at 1, Right goes from 2 to 2 + 30 = 32 and a second
    // Right stays. Up from 31 crosses into the first column at 30, Down crosses back, and Left
    // ends at 31 - 30 = 1.
    const Step steps[] = {{Qt::Key_Up, 1},     {Qt::Key_Up, 1},     {Qt::Key_Down, 2},
                          {Qt::Key_Right, 32}, {Qt::Key_Right, 32}, {Qt::Key_Up, 31},
                          {Qt::Key_Up, 30},    {Qt::Key_Down, 31},  {Qt::Key_Left, 1}};
    for (const Step& step : steps) {
        // Each key goes to the widget that has the focus now, so a step depends on the one before
        // it.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        QCOMPARE(FocusedRow(form), step.row);
    }
    // The last row is the other end of the numbering: there is no row 61, so Down must not move.
    form.Led(60)->setFocus();
    QTest::keyClick(form.Led(60), Qt::Key_Down);
    QCOMPARE(FocusedRow(form), 60);
}

// With View at 30 the rows from 31 on must be out of reach of Tab and arrows alike, or the focus
// could vanish into a column that is not shown.
void KeyboardTest::view30KeepsTheKeyboardOnTheShownColumn()
{
    Forms f([](Forms& setup) {
        ThreeSets(setup);
        setup.Write("Settings", "View", "30");
    });
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    for (int k = 1; k <= SetCount; ++k) {
        QCOMPARE(form.Led(k)->focusPolicy(), k <= 30 ? Qt::StrongFocus : Qt::NoFocus);
    }
    // Row 30 is the edge case: in the view of 60, Down would lead to 31 and Right to 60. Here both
    // stay, and Tab wraps round to row 1 instead of entering the second column.
    form.Led(30)->setFocus();
    QTest::keyClick(form.Led(30), Qt::Key_Down);
    QCOMPARE(FocusedRow(form), 30);
    QTest::keyClick(form.Led(30), Qt::Key_Right);
    QCOMPARE(FocusedRow(form), 30);
    QTest::keyClick(form.Led(30), Qt::Key_Tab);
    QCOMPARE(FocusedRow(form), 1);
}

// Return opens the history directly, while the context menu opens it only once its single item is
// triggered. History(k) is null until the window for set k exists, which is how the test tells the
// two apart.
void KeyboardTest::enterAndTheContextMenuOpenTheHistory()
{
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    form.Led(2)->setFocus();
    QTest::keyClick(form.Led(2), Qt::Key_Return);
    QVERIFY(form.History(2));
    QCOMPARE(form.History(2)->Set(), 2);
    form.History(2)->close();

    // The event carries the same point twice, in the row's own coordinates and in screen
    // coordinates, and names the keyboard as its reason.
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(20, 7),
                           form.Led(3)->mapToGlobal(QPoint(20, 7)));
    QApplication::sendEvent(form.Led(3), &menu);
    QMenu* rowMenu = nullptr;
    // Assigns and tests in one expression, so each retry looks up the popup again. The extra
    // parentheses mark the assignment as meant.
    QTRY_VERIFY((rowMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    QCOMPARE(rowMenu->actions().size(), 1);
    QCOMPARE(rowMenu->actions().front()->text(), QStringLiteral("History"));
    QVERIFY(!form.History(3));
    // Triggering the action from code does not dismiss the popup as a click would, so the menu is
    // closed explicitly.
    rowMenu->actions().front()->trigger();
    rowMenu->close();
    QVERIFY(form.History(3));
    QCOMPARE(form.History(3)->Set(), 3);
}

// Uses row 32, in the second column, so a menu placed relative to the first column or the window's
// corner would fall outside the row.
void KeyboardTest::shiftF10OpensTheRowMenuAsTheMenuKeyDoes()
{
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    form.Led(32)->setFocus();
    QTest::keyClick(form.Led(32), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* rowMenu = nullptr;
    QTRY_VERIFY((rowMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget())));
    // The menu opens at the row, as for the Menu key.
    QVERIFY(QRect(form.Led(32)->mapToGlobal(QPoint(0, 0)), form.Led(32)->size())
                .contains(rowMenu->pos()));
    rowMenu->actions().front()->trigger();
    rowMenu->close();
    QVERIFY(form.History(32));
    QCOMPARE(form.History(32)->Set(), 32);

    // F10 alone and other modified F10s are not the menu's.
    form.History(32)->close();
    // The history window is closed first and the focus put on a row again, so the keys below reach
    // a row that could open a menu.
    form.Led(2)->setFocus();
    for (const Qt::KeyboardModifiers modifiers :
         {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        QTest::keyClick(form.Led(2), Qt::Key_F10, modifiers);
        QCOMPARE(QApplication::activePopupWidget(), nullptr);
    }
}

void KeyboardTest::historyWindowClosesWithItsKeys_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("Escape") << QKeySequence(Qt::Key_Escape);
    QTest::newRow("Ctrl+W") << QKeySequence(Qt::CTRL | Qt::Key_W);
    // The platform decides this sequence. Where it is Ctrl+W, the row repeats the one above;
    // elsewhere it adds another key.
    QTest::newRow("the desktop's Close") << QKeySequence(QKeySequence::Close);
}

void KeyboardTest::historyWindowClosesWithItsKeys()
{
    QFETCH(QKeySequence, keys);
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    // Start and one refresh put the form into the state after the first cycle, which must be
    // unchanged at the end.
    form.Start1Click();
    form.Refresh1Click();
    // QPointer turns null when the window is destroyed, so the wait below proves deletion and not
    // just hiding. A plain pointer would dangle there.
    QPointer<HistoryWindow> history = form.OpenHistory(2);
    // Activation moves from the main window to the history window, so that the keys are meant for
    // the latter.
    QVERIFY(ShowActive(*history));
    QTest::keySequence(history, keys);
    QTRY_VERIFY(!history);
    QVERIFY(!form.History(2));
    // The main window stays, and so does monitoring.
    QVERIFY(form.isVisible());
    QCOMPARE(MenuOf(form), MonitoringAfterFirstCycle);
    form.Stop1Click();
}

void KeyboardTest::focusFromTheKeyboardIsDrawn()
{
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    // The reference picture of row 2, compared below after a click and again after an arrow key.
    const QImage unfocused = form.Led(2)->grab().toImage();
    // A click gives the focus without the frame.
    QTest::mouseClick(form.Led(2), Qt::LeftButton, {}, QPoint(100, 7));
    QCOMPARE(FocusedRow(form), 2);
    QCOMPARE(form.Led(2)->grab().toImage(), unfocused);
    // An arrow draws it; the row left behind loses it.
    QTest::keyClick(form.Led(2), Qt::Key_Up);
    QCOMPARE(FocusedRow(form), 1);
    // Returning to row 2 by key gives two pictures of the same row that differ in nothing but the
    // focus frame.
    QTest::keyClick(form.Led(1), Qt::Key_Down);
    const QImage framed = form.Led(2)->grab().toImage();
    QVERIFY(framed != unfocused);
    // The frame is black and keeps off the lamp and the row's edge.
    int black = 0;
    // Every changed pixel must lie right of the lamp and at least one pixel inside the row's edge.
    // For a row of 177 by 14 that is x from 19 to 175 and y from 1 to 12.
    for (int y = 0; y < framed.height(); ++y) {
        for (int x = 0; x < framed.width(); ++x) {
            if (framed.pixelColor(x, y) != unfocused.pixelColor(x, y)) {
                QVERIFY2(x >= 19 && x < KrLed::RowWidth - 1 && y >= 1 && y < KrLed::RowHeight - 1,
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                // The comparison adds 1 for a black pixel and 0 otherwise.
                black += framed.pixelColor(x, y) == QColor(Qt::black);
            }
        }
    }
    // The largest outline in that area has 2 * (157 + 12) - 4 = 334 pixels, so even a dotted one
    // with every second pixel drawn passes 100.
    QVERIFY(black > 100);
}

// Set 3 has a caption and row 7 has none, so the name must read well both with the caption and
// with the number alone. The state word changes once a cycle has run.
void KeyboardTest::unusedRowsReadByTheirNumber()
{
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    QCOMPARE(NameOf(form.Led(3)), QStringLiteral("Set 3 c: not monitored"));
    QCOMPARE(NameOf(form.Led(7)), QStringLiteral("Set 7: not monitored"));
    form.Start1Click();
    form.Refresh1Click();
    QCOMPARE(NameOf(form.Led(1)), QStringLiteral("Set 1 a: up"));
    QCOMPARE(NameOf(form.Led(7)), QStringLiteral("Set 7: disabled"));
    form.Stop1Click();
}

void KeyboardTest::preferencesFieldsAreNamedByTheirLabels()
{
    Forms f;
    const PreferencesControls d = f.preferences();
    // Pairs each control with the full text a screen reader should speak; the radio buttons need
    // the group's "View:" in front, as "60" alone says little.
    const std::pair<QWidget*, const char*> fields[] = {
        {d.RadioButton1, "View: 60"}, {d.RadioButton2, "View: 30"}, {d.Edit1, "Refresh/sec:"},
        {d.ScrollBar1, "Set No.:"},   {d.Edit2, "IP address:"},     {d.Edit3, "Caption:"},
        {d.Edit4, "Timeout/sec:"},    {d.CheckBox1, "Logging:"},    {d.CheckBox2, "Set:"},
        {d.Button1, "Save"},          {d.Button2, "Cancel"}};
    for (const auto& [field, name] : fields) {
        QCOMPARE(NameOf(field), QString::fromLatin1(name));
    }
    // A label's buddy is the link from which Qt derives the field's accessible name.
    QCOMPARE(d.Label1->buddy(), d.Edit1);
    QCOMPARE(d.Label5->buddy(), d.ScrollBar1);
}

void KeyboardTest::historyWindowAndPlotAreNamed()
{
    Forms f(ThreeSets);
    TForm1& form = f.form1();
    form.Start1Click();
    form.Refresh1Click();
    // A window shows the cycles the store has taken: this one is there before it opens.
    QVERIFY(form.Recorder().Drain(30'000));
    HistoryWindow* history = form.OpenHistory(1);
    // The status text going away is the sign waited for before the figures are read.
    QTRY_VERIFY(history->Status()->isHidden());
    QCOMPARE(NameOf(history), QStringLiteral("History - 1: a"));
    QCOMPARE(NameOf(history->Plot()), QStringLiteral("Round-trip time of set 1"));
    QAccessibleInterface* plot = QAccessible::queryAccessibleInterface(history->Plot());
    // The plot is a picture, so its description repeats the text of the figures; comparing the two
    // keeps them from diverging.
    QCOMPARE(plot->text(QAccessible::Description), history->Figures()->text());
    QVERIFY(plot->text(QAccessible::Description).startsWith(QStringLiteral("Cycles: 1 in")));
    // A second cycle with the window still open must change the description from 1 to 2. The drain
    // waits for the store, the retry for the window to catch up.
    form.Refresh1Click();
    QVERIFY(form.Recorder().Drain(30'000));
    QTRY_VERIFY(plot->text(QAccessible::Description).startsWith(QStringLiteral("Cycles: 2 in")));
    form.Stop1Click();
    history->close();
}

// Were a dialog run in an event loop of its own, trigger would not return until it closed, and the
// test would hang there.
void KeyboardTest::dialogsAnswerTheCallerAtOnce()
{
    Forms f;
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    for (QAction* action : {form.Preferences1, form.About1}) {
        action->trigger();
        // The trigger has returned with the dialog up and modal to the main window.
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // Window modality blocks the dialog's parent window and leaves unrelated windows usable.
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        QCOMPARE(MenuOf(form), DialogOpenFromIdle);
        dialog->reject();
        QCOMPARE(MenuOf(form), Idle);
    }
}

QTEST_MAIN(KeyboardTest)
#include "KeyboardTest.moc"
