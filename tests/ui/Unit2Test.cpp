/*
 * Drives the Preferences dialog through its own widgets and checks three places where a change can
 * show: the dialog, the ini file, and the main form with its monitor. The tests that open the
 * dialog do their work in a callback handed to WhileModal, since the dialog has to be open while
 * its fields are set and read. What they see there goes into local variables that are mostly
 * compared after the callback has returned. Every test builds its own Forms fixture, so files and
 * windows of one test do not reach the next. File values are in milliseconds while the fields show
 * seconds, which is why 3000 in the file and 3 on screen belong together.
 */
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QtTest>

#include "FormsFixture.h"
#include "support/TempDir.h"
#include "ui/forms/KrLed.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

// A copy by value of what the dialog shows at one moment, so that it can be compared after the
// scroll bar has moved on or the dialog has closed.
struct Fields {
    bool view60 = false, view30 = false;
    QString refresh, address, caption, timeout, setNumber;
    bool logging = false, enabled = false;
    // Taken from the scroll bar, while setNumber comes from the label. Keeping both lets a test
    // see that the label follows the bar.
    int position = 0;
};

Fields FieldsOf(const PreferencesControls& d)
{
    // The braces fill Fields by position, so this order has to match the order of its members. Two
    // swapped strings, such as Edit3 and Edit4, would still compile and would exchange caption and
    // timeout.
    return {d.RadioButton1->isChecked(),
            d.RadioButton2->isChecked(),
            d.Edit1->text(),
            d.Edit2->text(),
            d.Edit3->text(),
            d.Edit4->text(),
            d.Label6->text(),
            d.CheckBox1->isChecked(),
            d.CheckBox2->isChecked(),
            d.ScrollBar1->value()};
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests. A slot ending in
// _data is not a test of its own: it fills the table for the slot of the same name, which then
// runs once per row.
class Unit2Test : public QObject {
    Q_OBJECT

private slots:
    void controlsStandAsDesigned_data();
    void controlsStandAsDesigned();
    void windowAndControlKinds();
    void opensOnSetOneWithTheStoredValues();
    void scrollBarChangeKeepsEveryEdit();
    void oneSaveWritesEverySetFilledThroughTheScrollBar();
    void aBadFieldInAnotherSetStopsTheSaveThereAndIsShown();
    void untouchedNumbersKeepTheirMilliseconds();
    void saveAppliesViewAndCaptionsAtOnce();
    void saveWithAnEmptyTimeoutStopsAtThatField();
    void saveWithABadRefreshWritesOnlyTheView();
    void saveStoresSecondsAsMilliseconds_data();
    void saveStoresSecondsAsMilliseconds();
    void everyWayOfClosingActsAsCancel_data();
    void everyWayOfClosingActsAsCancel();
    void enterTriggersNeitherButton();
    void valuesThatAreNotUtf8ShowAsWindows1252AndKeepTheirBytes();
};

void Unit2Test::controlsStandAsDesigned_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");

    // The first string is both the row's label in the test output and the object name to look up.
    // The caption is compared for buttons only, so the empty ones of the edits and the scroll bar
    // are placeholders.
    QTest::newRow("RadioButton1") << "RadioButton1" << QRect(16, 32, 49, 17) << "60";
    QTest::newRow("RadioButton2") << "RadioButton2" << QRect(16, 48, 41, 17) << "30";
    QTest::newRow("Edit1") << "Edit1" << QRect(72, 32, 73, 21) << "";
    QTest::newRow("ScrollBar1") << "ScrollBar1" << QRect(128, 80, 16, 153) << "";
    QTest::newRow("Edit2") << "Edit2" << QRect(16, 96, 105, 21) << "";
    QTest::newRow("Edit3") << "Edit3" << QRect(16, 136, 105, 21) << "";
    QTest::newRow("Edit4") << "Edit4" << QRect(16, 176, 105, 21) << "";
    QTest::newRow("CheckBox1") << "CheckBox1" << QRect(16, 200, 97, 17) << "Logging:";
    QTest::newRow("CheckBox2") << "CheckBox2" << QRect(16, 216, 97, 17) << "Set:";
    QTest::newRow("Button1") << "Button1" << QRect(16, 240, 57, 17) << "Save";
    QTest::newRow("Button2") << "Button2" << QRect(85, 240, 57, 17) << "Cancel";
}

void Unit2Test::controlsStandAsDesigned()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);

    Forms f;
    // The lookup goes by object name, so renaming a control fails its row here even if its place
    // is unchanged.
    auto* control = f.form2().findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
    // Radio buttons, check boxes and push buttons all derive from QAbstractButton. For the line
    // edits and the scroll bar the cast gives null and the caption is skipped.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        QCOMPARE(button->text(), caption);
    }
}

void Unit2Test::windowAndControlKinds()
{
    Forms f;
    QDialog& w = f.form2();
    const PreferencesControls d(w);

    QCOMPARE(w.windowTitle(), QStringLiteral("Preferences"));
    QCOMPARE(w.size(), QSize(160, 265));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(w.pos(), QPoint(306, 139));
    QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(w.windowFlags() & Qt::WindowSystemMenuHint));

    const QList<QPair<QLabel*, QString>> labels{{d.Label7, "View:"},    {d.Label1, "Refresh/sec:"},
                                                {d.Label5, "Set No.:"}, {d.Label2, "IP address:"},
                                                {d.Label3, "Caption:"}, {d.Label4, "Timeout/sec:"}};
    // Paired with labels by index, so both lists need the same length and order.
    const QList<QPoint> labelAt{{16, 16}, {72, 16}, {72, 64}, {16, 80}, {16, 120}, {16, 160}};
    for (int i = 0; i < labels.size(); ++i) {
        QCOMPARE(labels[i].first->text(), labels[i].second);
        QCOMPARE(labels[i].first->pos(), labelAt[i]);
        // right() is left + width - 1. In a dialog 160 wide, a label at x = 72 may be up to 88
        // wide: 72 + 88 - 1 = 159 passes, one pixel more gives 160 and fails. This catches a label
        // text that outgrows the window.
        QVERIFY(labels[i].first->geometry().right() < w.width());
    }
    // Only the place of this label is checked, because its text is the number of the set being
    // shown.
    QCOMPARE(d.Label6->pos(), QPoint(120, 64));

    // Checking the second button has to clear the first, which shows that the two exclude each
    // other.
    d.RadioButton1->setChecked(true);
    d.RadioButton2->setChecked(true);
    QVERIFY(!d.RadioButton1->isChecked());

    QCOMPARE(d.ScrollBar1->orientation(), Qt::Vertical);
    // The value is the set number itself, counted from 1, so no offset is applied between the bar,
    // the label and the "Set1" style section names.
    QCOMPARE(d.ScrollBar1->minimum(), 1);
    QCOMPARE(d.ScrollBar1->maximum(), 60);
    QCOMPARE(d.ScrollBar1->singleStep(), 1);
    QCOMPARE(d.ScrollBar1->pageStep(), 1);
    // Without inversion the minimum is at the top, so the arrow at the bottom raises the set
    // number. oneSaveWritesEverySetFilledThroughTheScrollBar clicks there and depends on it.
    QVERIFY(!d.ScrollBar1->invertedAppearance());

    for (QCheckBox* box : {d.CheckBox1, d.CheckBox2}) {
        // Right-to-left layout puts the text to the left of the tick box.
        QCOMPARE(box->layoutDirection(), Qt::RightToLeft);
    }
    for (QPushButton* button : {d.Button1, d.Button2}) {
        // A QDialog clicks its default button on Enter, and an autoDefault button can become that
        // default. Both have to be off for enterTriggersNeitherButton to hold.
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
    }
    for (QLineEdit* edit : {d.Edit1, d.Edit2, d.Edit3, d.Edit4}) {
        // This is QLineEdit's own default, so no field sets a shorter limit.
        QCOMPARE(edit->maxLength(), 32767);
    }

    // The focus chain is a ring that also holds widgets Tab does not stop at, such as labels, so
    // the walk below keeps just those with the TabFocus bit before comparing.
    const QList<QWidget*> tabOrder{d.RadioButton1, d.RadioButton2, d.Edit1,  d.ScrollBar1,
                                   d.Edit2,        d.Edit3,        d.Edit4,  d.CheckBox1,
                                   d.CheckBox2,    d.Button1,      d.Button2};
    QList<QWidget*> chain;
    QWidget* next = d.RadioButton1;
    // The walk starts on the widget that also ends it, so the test has to come after the first
    // step. The limit of 40 entries ends a walk that keeps collecting without getting back to the
    // start.
    do {
        if (next->focusPolicy() & Qt::TabFocus) {
            chain << next;
        }
        next = next->nextInFocusChain();
    } while (next != d.RadioButton1 && chain.size() < 40);
    // The dialog is part of its own focus chain and may accept focus, but it is not one of the
    // controls being compared.
    chain.removeAll(&w);
    QCOMPARE(chain, tabOrder);
}

void Unit2Test::opensOnSetOneWithTheStoredValues()
{
    // The single values are written after WriteFirstRun, so nothing it writes can replace them.
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "Refresh", "1500");
        // 45 is neither of the two choices on offer; the dialog is expected to show it as 30.
        setup.Write("Settings", "View", "45");
        setup.Write("Set1", "IP", "gateway.example");
        setup.Write("Set1", "Caption", "Gateway");
        setup.Write("Set1", "TimeOut", "999");
        setup.Write("Set1", "Logging", "1");
        // Any value like -1 that is not zero has to show as a ticked box, not just 1.
        setup.Write("Set1", "Set", "-1");
        setup.Write("Set5", "Caption", "Printer");
    });

    QList<Fields> seen;
    // Each round stores two snapshots: on opening, then after moving to set 5. So seen[0] and
    // seen[2] are the two openings, and seen[2] shows that the dialog starts on set 1 again
    // although it was left on set 5.
    for (int i = 0; i < 2; ++i) {
        f.WhileModal(f.form1().Preferences1, [&](QDialog&) {
            seen << FieldsOf(f.preferences());
            f.preferences().ScrollBar1->setValue(5);
            seen << FieldsOf(f.preferences());
            f.preferences().Button2->click();
        });
    }

    QCOMPARE(seen.size(), 4);
    for (int i : {0, 2}) {
        const Fields& one = seen[i];
        QCOMPARE(one.position, 1);
        QCOMPARE(one.setNumber, QStringLiteral("1"));
        QVERIFY(!one.view60);
        QVERIFY(one.view30);
        QCOMPARE(one.refresh, QStringLiteral("1.5"));
        QCOMPARE(one.address, QStringLiteral("gateway.example"));
        QCOMPARE(one.caption, QStringLiteral("Gateway"));
        QCOMPARE(one.timeout, QStringLiteral("0.999"));
        QVERIFY(one.logging);
        QVERIFY(one.enabled);
    }
    const Fields& five = seen[1];
    QCOMPARE(five.setNumber, QStringLiteral("5"));
    QCOMPARE(five.caption, QStringLiteral("Printer"));
    // The setup wrote just a caption for Set5, so address, timeout and both ticks show the
    // first-run values, 3000 ms appearing as 3.
    QCOMPARE(five.address, QStringLiteral("0.0.0.0"));
    QCOMPARE(five.timeout, QStringLiteral("3"));
    QVERIFY(!five.logging);
    QVERIFY(!five.enabled);
    QVERIFY(f.errors.isEmpty());
}

void Unit2Test::scrollBarChangeKeepsEveryEdit()
{
    Forms f;
    QList<Fields> seen;
    QStringList titles;
    // What a screen reader reads of the dialog: the star is for the eye only.
    QStringList spoken;
    const auto speak = [&spoken](QDialog& dialog) {
        // Qt keeps and owns the interface it returns, so it is not deleted here. The "|" keeps
        // name and description apart, so an empty description is visible as "Preferences|".
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&dialog);
        spoken << reader->text(QAccessible::Name) + QLatin1Char('|') +
                      reader->text(QAccessible::Description);
    };
    f.WhileModal(f.form1().Preferences1, [&](QDialog& dialog) {
        const PreferencesControls d = f.preferences();
        titles << dialog.windowTitle();
        speak(dialog);
        d.ScrollBar1->setValue(3);
        d.Edit3->setText(QStringLiteral("edited"));
        titles << dialog.windowTitle();
        speak(dialog);
        // The refresh and view fields belong to no single set, so their edits must show in both
        // snapshots, while caption and tick change with the set.
        d.Edit1->setText(QStringLiteral("99"));
        d.RadioButton2->setChecked(true);
        d.CheckBox2->setChecked(true);
        // Leaving set 3 with unsaved edits must neither write them nor carry them into set 4,
        // whose own caption "4:" is expected. Going back has to bring them up again.
        d.ScrollBar1->setValue(4);
        seen << FieldsOf(d);
        titles << dialog.windowTitle();
        d.ScrollBar1->setValue(3);
        seen << FieldsOf(d);
    });

    QCOMPARE(titles, QStringList({"Preferences", "*Preferences", "*Preferences"}));
    QCOMPARE(spoken, QStringList({"Preferences|", "Preferences|Edits not saved yet"}));
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0].caption, QStringLiteral("4:"));
    QVERIFY(!seen[0].enabled);
    QCOMPARE(seen[1].caption, QStringLiteral("edited"));
    QVERIFY(seen[1].enabled);
    for (const Fields& fields : seen) {
        QCOMPARE(fields.refresh, QStringLiteral("99"));
        QVERIFY(fields.view30);
    }
    // Nothing reached the file, and the Cancel that closed the dialog dropped it all.
    QCOMPARE(f.Read("Set3", "Caption"), std::string("3:"));
    QCOMPARE(f.Read("Settings", "Refresh"), std::string("10000"));
    QCOMPARE(f.form2().windowTitle(), QStringLiteral("Preferences"));
}

// Twelve sets filled one after another with the scroll bar's arrow, then one Save: every set
// is written and applied.
void Unit2Test::oneSaveWritesEverySetFilledThroughTheScrollBar()
{
    Forms f([](Forms& setup) { setup.WriteFirstRun(); });
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QString titleAfterSave;
    QList<QString> reopened;
    f.WhileModal(form.Preferences1, [&](QDialog& dialog) {
        const PreferencesControls d = f.preferences();
        for (int k = 1; k <= 12; ++k) {
            // The dialog opens on set 1 and each round clicks the arrow once, so the bar has to
            // stand at k. A failing QCOMPARE leaves just the callback, not the test: reopened then
            // stays empty and fails its own comparison below.
            QCOMPARE(d.ScrollBar1->value(), k);
            d.Edit2->setText(QStringLiteral("127.0.0.%1").arg(k));
            d.Edit3->setText(QStringLiteral("host %1").arg(k));
            d.CheckBox2->setChecked(true);
            // No click after the last set, so the bar stays on 12 and set 13 is never visited.
            if (k < 12) {
                // The arrow at the bottom end of the scroll bar steps once.
                const QRect bar = d.ScrollBar1->rect();
                // For a bar of 16 by 153 this is the point (8, 149), in the middle and four pixels
                // from the lower end, inside the arrow.
                QTest::mouseClick(d.ScrollBar1, Qt::LeftButton, {},
                                  QPoint(bar.width() / 2, bar.height() - 4));
                QCOMPARE(d.Label6->text(), QString::number(k + 1));
            }
        }
        QCOMPARE(dialog.windowTitle(), QStringLiteral("*Preferences"));
        // Pressed while set 12 is shown, so the other eleven sets have to be saved from their kept
        // edits and not from the fields.
        d.Button1->click();
        titleAfterSave = dialog.windowTitle();
        // The dialog stays open after a Save. Moving back shows that set 5 still has its saved
        // caption there.
        d.ScrollBar1->setValue(5);
        reopened << d.Edit3->text();
    });

    QVERIFY(f.errors.isEmpty());
    QCOMPARE(titleAfterSave, QStringLiteral("Preferences"));
    QCOMPARE(reopened, QList<QString>{QStringLiteral("host 5")});
    for (int k = 1; k <= 12; ++k) {
        const std::string section = "Set" + std::to_string(k);
        QCOMPARE(f.Read(section, "IP"), "127.0.0." + std::to_string(k));
        QCOMPARE(f.Read(section, "Caption"), "host " + std::to_string(k));
        QCOMPARE(f.Read(section, "Set"), std::string("1"));
        QCOMPARE(form.Led(k)->Caption(), QStringLiteral("host %1").arg(k));
        // SetEnabled, Led and the section names all use the set number from 1, so k needs no
        // shift.
        QCOMPARE(form.TheMonitor().SetEnabled[k], 1);
    }
    // The first set beyond those filled must keep its first-run caption.
    QCOMPARE(f.Read("Set13", "Caption"), std::string("13:"));
}

// A bad field in a set that is not shown stops the Save there, as a Save of that set would,
// and shows that set with the edits of every set not yet saved.
void Unit2Test::aBadFieldInAnotherSetStopsTheSaveThereAndIsShown()
{
    Forms f;
    QString shownSet, shownTimeOut, title;
    f.WhileModal(f.form1().Preferences1, [&](QDialog& dialog) {
        const PreferencesControls d = f.preferences();
        d.Edit3->setText(QStringLiteral("one"));
        d.ScrollBar1->setValue(2);
        // The text is not checked when it is typed or when the bar moves on; it stays with set 2
        // until Save tries to convert it.
        d.Edit4->setText(QStringLiteral("soon"));
        d.Edit3->setText(QStringLiteral("two"));
        d.ScrollBar1->setValue(3);
        d.Edit3->setText(QStringLiteral("three"));
        // Save is pressed on set 3 but works upwards from set 1. Set 1 is written in full, set 2
        // gets its caption and then fails on the timeout, and set 3 is not reached. What was
        // written before the failure stays in the file.
        d.Button1->click();
        shownSet = d.Label6->text();
        shownTimeOut = d.Edit4->text();
        title = dialog.windowTitle();
    });

    QCOMPARE(f.errors, QStringList("'soon' is not a valid integer value."));
    QCOMPARE(shownSet, QStringLiteral("2"));
    QCOMPARE(shownTimeOut, QStringLiteral("soon"));
    // The star stays because sets 2 and 3 still hold edits that are not saved.
    QCOMPARE(title, QStringLiteral("*Preferences"));
    QCOMPARE(f.Read("Set1", "Caption"), std::string("one"));
    QCOMPARE(f.Read("Set2", "Caption"), std::string("two"));
    QCOMPARE(f.Read("Set2", "TimeOut"), std::string("3000"));
    QCOMPARE(f.Read("Set3", "Caption"), std::string("3:"));
    // setting did not run.
    QCOMPARE(f.form1().Led(1)->Caption(), QStringLiteral("1:"));
}

// Stored values the user never touched go back as they were: a Save of another field keeps a
// timeout of half a second, shown as such.
void Unit2Test::untouchedNumbersKeepTheirMilliseconds()
{
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "Refresh", "1500");
        setup.Write("Set1", "TimeOut", "500");
    });
    QString refresh, timeOut;
    f.WhileModal(f.form1().Preferences1, [&](QDialog&) {
        const PreferencesControls d = f.preferences();
        refresh = d.Edit1->text();
        timeOut = d.Edit4->text();
        d.Edit3->setText(QStringLiteral("Router"));
        d.Button1->click();
    });

    QVERIFY(f.errors.isEmpty());
    // Working in whole seconds would show 1500 and 500 as 1 and 0, and the Save would then store
    // 1000 and 0. The decimals and the unchanged file values rule that out.
    QCOMPARE(refresh, QStringLiteral("1.5"));
    QCOMPARE(timeOut, QStringLiteral("0.5"));
    QCOMPARE(f.Read("Settings", "Refresh"), std::string("1500"));
    QCOMPARE(f.Read("Set1", "TimeOut"), std::string("500"));
    QCOMPARE(f.Read("Set1", "Caption"), std::string("Router"));
    QCOMPARE(f.form1().TheMonitor().icmp(1).TimeOut, 500);
    QCOMPARE(f.form1().Timer1.Interval(), 1500);
}

void Unit2Test::saveAppliesViewAndCaptionsAtOnce()
{
    Forms f;
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.ClientArea()->width(), TForm1::View60ClientWidth);

    int widthAfterFirstSave = 0, widthAfterSecondSave = 0;
    QString caption, captionOfRow2;
    bool stillOpen = false;
    MenuState inside{};
    f.WhileModal(form.Preferences1, [&](QDialog& d) {
        const PreferencesControls p = f.preferences();
        p.RadioButton2->setChecked(true);
        p.Edit1->setText(QStringLiteral("5"));
        p.Edit2->setText(QStringLiteral("127.0.0.1"));
        p.Edit3->setText(QStringLiteral("Router"));
        p.CheckBox2->setChecked(true);
        QTest::mouseClick(p.Button1, Qt::LeftButton);
        // Lets pending layout and resize events run, so that the width read next is the one after
        // the Save.
        QCoreApplication::processEvents();
        widthAfterFirstSave = form.ClientArea()->width();
        caption = form.Led(1)->Caption();
        captionOfRow2 = form.Led(2)->Caption();
        stillOpen = d.isVisible();
        // Read while the dialog is still open, because the main menu is expected to be in another
        // state then than after closing.
        inside = MenuOf(form);

        // A second Save in the same dialog goes back to the 60 view, so the file ends with View 60
        // while the other values of the first Save remain.
        p.RadioButton1->setChecked(true);
        p.Button1->click();
        QCoreApplication::processEvents();
        widthAfterSecondSave = form.ClientArea()->width();
        p.Button2->click();
    });

    QVERIFY(f.errors.isEmpty());
    QVERIFY(stillOpen);
    QCOMPARE(inside, DialogOpenFromIdle);
    QCOMPARE(widthAfterFirstSave, TForm1::View30ClientWidth);
    QCOMPARE(widthAfterSecondSave, TForm1::View60ClientWidth);
    QCOMPARE(caption, QStringLiteral("Router"));
    QCOMPARE(captionOfRow2, QStringLiteral("2:"));
    QCOMPARE(form.TheMonitor().SetEnabled[1], 1);
    QCOMPARE(form.TheMonitor().icmp(1).HostName(), std::string("127.0.0.1"));
    // The timeout field was left alone, so the monitor gets the first-run 3 seconds as 3000 ms.
    QCOMPARE(form.TheMonitor().icmp(1).TimeOut, 3000);
    QCOMPARE(form.Timer1.Interval(), 5000);
    QCOMPARE(f.Read("Settings", "View"), std::string("60"));
    QCOMPARE(f.Read("Settings", "Refresh"), std::string("5000"));
    QCOMPARE(f.Read("Set1", "IP"), std::string("127.0.0.1"));
    QCOMPARE(f.Read("Set1", "Caption"), std::string("Router"));
    QCOMPARE(f.Read("Set1", "Set"), std::string("1"));
    QCOMPARE(f.Read("Set1", "Logging"), std::string("0"));
    // Cancel after a Save keeps what was saved and leaves monitoring off.
    QCOMPARE(MenuOf(form), Idle);
}

// The point where the Save stops shows its order: View, Refresh, then the set's IP and Caption,
// then TimeOut, with Logging and Set after it. The file therefore ends up partly new, while the
// running form is left untouched.
void Unit2Test::saveWithAnEmptyTimeoutStopsAtThatField()
{
    Forms f;
    TForm1& form = f.form1();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    bool stillOpen = false;
    QString textsAfter;
    f.WhileModal(form.Preferences1, [&](QDialog& d) {
        const PreferencesControls p = f.preferences();
        p.ScrollBar1->setValue(2);
        p.RadioButton2->setChecked(true);
        p.Edit1->setText(QStringLiteral("7"));
        p.Edit2->setText(QStringLiteral("10.0.0.9"));
        p.Edit3->setText(QStringLiteral("Switch"));
        p.Edit4->clear();
        // Both boxes are ticked so that the zeros read back below prove that the Save did not get
        // past the timeout.
        p.CheckBox1->setChecked(true);
        p.CheckBox2->setChecked(true);
        p.Button1->click();
        stillOpen = d.isVisible();
        // The wrong input has to stay on screen for the user to correct, so the empty timeout must
        // still be empty: "Switch|".
        textsAfter = p.Edit3->text() + "|" + p.Edit4->text();
    });

    QCOMPARE(f.errors, QStringList("'' is not a valid integer value."));
    QVERIFY(stillOpen);
    QCOMPARE(textsAfter, QStringLiteral("Switch|"));
    QCOMPARE(f.Read("Settings", "View"), std::string("30"));
    QCOMPARE(f.Read("Settings", "Refresh"), std::string("7000"));
    QCOMPARE(f.Read("Set2", "IP"), std::string("10.0.0.9"));
    QCOMPARE(f.Read("Set2", "Caption"), std::string("Switch"));
    QCOMPARE(f.Read("Set2", "TimeOut"), std::string("3000"));
    QCOMPARE(f.Read("Set2", "Logging"), std::string("0"));
    QCOMPARE(f.Read("Set2", "Set"), std::string("0"));
    // setting did not run: the monitor keeps what it had.
    QCOMPARE(form.ClientArea()->width(), TForm1::View60ClientWidth);
    QCOMPARE(form.Led(2)->Caption(), QStringLiteral("2:"));
    // The file already holds 7000, but the timer keeps its 10000 because new settings are applied
    // after a complete Save only.
    QCOMPARE(form.Timer1.Interval(), 10000);
    QCOMPARE(form.TheMonitor().icmp(2).HostName(), std::string("0.0.0.0"));
    QCOMPARE(MenuOf(form), Idle);
}

// Refresh is converted right after the view is written and before any set, so a bad refresh leaves
// the old refresh and every set as they were.
void Unit2Test::saveWithABadRefreshWritesOnlyTheView()
{
    Forms f;
    f.WhileModal(f.form1().Preferences1, [&](QDialog&) {
        const PreferencesControls p = f.preferences();
        p.RadioButton2->setChecked(true);
        p.Edit1->setText(QStringLiteral("10 s"));
        p.Edit3->setText(QStringLiteral("Never written"));
        p.Button1->click();
    });

    QCOMPARE(f.errors, QStringList("'10 s' is not a valid integer value."));
    QCOMPARE(f.Read("Settings", "View"), std::string("30"));
    QCOMPARE(f.Read("Settings", "Refresh"), std::string("10000"));
    QCOMPARE(f.Read("Set1", "Caption"), std::string("1:"));
}

void Unit2Test::saveStoresSecondsAsMilliseconds_data()
{
    // The column names have to match the QFETCH variables of the test. An empty error means that
    // the Save succeeds; otherwise stored is 3000, the first-run value that must remain.
    QTest::addColumn<QString>("seconds");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("error");

    QTest::newRow("whole") << "4"
                           << "4000"
                           << "";
    QTest::newRow("zero") << "0"
                          << "0"
                          << "";
    QTest::newRow("negative") << "-2"
                              << "-2000"
                              << "";
    // A leading $ marks hexadecimal: $A is 10, stored as 10000.
    QTest::newRow("hexadecimal") << "$A"
                                 << "10000"
                                 << "";
    QTest::newRow("0x prefix") << "0x2"
                               << "2000"
                               << "";
    QTest::newRow("leading blanks") << "  3"
                                    << "3000"
                                    << "";
    // The limit comes from the milliseconds having to fit a signed 32-bit integer: 2147483 * 1000
    // = 2147483000 is below 2147483647, while one second more gives 2147484000 and is refused. The
    // negative side mirrors this.
    QTest::newRow("largest") << "2147483"
                             << "2147483000"
                             << "";
    QTest::newRow("smallest") << "-2147483"
                              << "-2147483000"
                              << "";
    QTest::newRow("too large") << "2147484"
                               << "3000"
                               << "'2147484' seconds is out of range.";
    QTest::newRow("too small") << "-2147484"
                               << "3000"
                               << "'-2147484' seconds is out of range.";
    // $FFFFFFF is 268435455, which is a valid 32-bit number by itself. It fails only when
    // multiplied by 1000, hence the range message.
    QTest::newRow("hexadecimal too large") << "$FFFFFFF"
                                           << "3000"
                                           << "'$FFFFFFF' seconds is out of range.";
    // This one does not fit 32 bits even as seconds, so it is refused as a number and gets the
    // other message.
    QTest::newRow("beyond 32 bits") << "99999999999"
                                    << "3000"
                                    << "'99999999999' is not a valid integer value.";
    QTest::newRow("unit") << "3s"
                          << "3000"
                          << "'3s' is not a valid integer value.";
    QTest::newRow("decimal") << "1.5"
                             << "1500"
                             << "";
    // 0.0625 s is 62.5 ms, and the half is rounded up to 63.
    QTest::newRow("to the millisecond") << "0.0625"
                                        << "63"
                                        << "";
    QTest::newRow("decimal comma") << "1,5"
                                   << "3000"
                                   << "'1,5' is not a valid integer value.";
    // Blanks are accepted before the number, as in the row with leading blanks, but not after it.
    QTest::newRow("trailing blank") << "3 "
                                    << "3000"
                                    << "'3 ' is not a valid integer value.";
}

void Unit2Test::saveStoresSecondsAsMilliseconds()
{
    QFETCH(QString, seconds);
    QFETCH(QString, stored);
    QFETCH(QString, error);

    Forms f;
    f.WhileModal(f.form1().Preferences1, [&](QDialog&) {
        f.preferences().Edit4->setText(seconds);
        // Logging is written after TimeOut, so this tick works as a marker: 1 in the file means
        // that the Save went past the timeout, 0 that it stopped there.
        f.preferences().CheckBox1->setChecked(true);
        f.preferences().Button1->click();
    });

    QCOMPARE(f.Read("Set1", "TimeOut"), stored.toStdString());
    if (error.isEmpty()) {
        QVERIFY(f.errors.isEmpty());
        QCOMPARE(f.form1().TheMonitor().icmp(1).TimeOut, stored.toInt());
        QCOMPARE(f.Read("Set1", "Logging"), std::string("1"));
    } else {
        QCOMPARE(f.errors, QStringList(error));
        QCOMPARE(f.Read("Set1", "Logging"), std::string("0"));
        QCOMPARE(f.form1().TheMonitor().icmp(1).TimeOut, 3000);
    }
}

void Unit2Test::everyWayOfClosingActsAsCancel_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("window manager") << "close";
}

void Unit2Test::everyWayOfClosingActsAsCancel()
{
    QFETCH(QString, how);

    Forms f;
    TForm1& form = f.form1();
    bool closed = false;
    f.WhileModal(form.Preferences1, [&](QDialog& d) {
        f.preferences().Edit3->setText(QStringLiteral("unsaved"));
        if (how == "cancel") {
            QTest::mouseClick(f.preferences().Button2, Qt::LeftButton);
        } else if (how == "escape") {
            // The key goes to the edit, not to the dialog, so the test also covers that a line
            // edit passes Escape on.
            QTest::keyClick(f.preferences().Edit3, Qt::Key_Escape);
        } else {
            d.close();
        }
        // Read inside the callback, so that it tells what the chosen way of closing did and not
        // what happens to the dialog later.
        closed = !d.isVisible();
    });

    QVERIFY(closed);
    QCOMPARE(MenuOf(form), Idle);
    QCOMPARE(f.Read("Set1", "Caption"), std::string("1:"));
    QVERIFY(f.errors.isEmpty());
}

void Unit2Test::enterTriggersNeitherButton()
{
    Forms f;
    bool stillOpen = false;
    f.WhileModal(f.form1().Preferences1, [&](QDialog& d) {
        f.preferences().Edit3->setFocus();
        f.preferences().Edit3->setText(QStringLiteral("typed"));
        // Return and the keypad's Enter are separate key codes, and a QDialog reacts to both, so
        // both are sent.
        QTest::keyClick(f.preferences().Edit3, Qt::Key_Return);
        QTest::keyClick(f.preferences().Edit3, Qt::Key_Enter);
        stillOpen = d.isVisible();
    });

    QVERIFY(stillOpen);
    QCOMPARE(f.Read("Set1", "Caption"), std::string("1:"));
    QCOMPARE(MenuOf(f.form1()), Idle);
}

// Older tools wrote captions in Windows-1252: they show as such, a Save keeps the bytes of every
// value nobody edited, and an edited value is written as UTF-8.
void Unit2Test::valuesThatAreNotUtf8ShowAsWindows1252AndKeepTheirBytes()
{
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Set1", "IP", "h\xF4te");
        setup.Write("Set1", "Caption", "Caf\xE9 \x80");
        // The literal is split because a hex escape takes in every hex digit that follows, and "e"
        // is one: "\xDFe" would be read as a single character.
        setup.Write("Set2", "Caption",
                    "Stra\xDF"
                    "e");
    });
    TForm1& form = f.form1();
    // In Windows-1252 the byte E9 is é and 80 is the euro sign; this is the same text in UTF-8.
    const QString cafe = QString::fromUtf8("Caf\xC3\xA9 \xE2\x82\xAC");
    QCOMPARE(form.Led(1)->Caption(), cafe);
    QCOMPARE(form.Led(2)->Caption(), QString::fromUtf8("Stra\xC3\x9F"
                                                       "e"));
    const std::string ini = f.appDir + "lunvestra.ini";
    const std::string before = test::ReadAll(ini);

    QString shown;
    f.WhileModal(form.Preferences1, [&](QDialog&) {
        const PreferencesControls p = f.preferences();
        shown = p.Edit2->text() + "|" + p.Edit3->text();
        p.Button1->click();
    });
    QCOMPARE(shown, QString::fromUtf8("h\xC3\xB4te|") + cafe);
    // The whole file is compared byte for byte, so a Save without edits may not re-encode, reorder
    // or add anything.
    QCOMPARE(test::ReadAll(ini), before);
    QCOMPARE(form.Led(1)->Caption(), cafe);

    f.WhileModal(form.Preferences1, [&](QDialog&) {
        const PreferencesControls p = f.preferences();
        p.ScrollBar1->setValue(2);
        // Adding one letter makes the value an edited one, so all of it is written anew: the
        // single byte DF becomes C3 9F. Set 1 was not edited and keeps its old bytes, so both
        // encodings then stand in the same file.
        p.Edit3->setText(p.Edit3->text() + "n");
        p.Button1->click();
    });
    QCOMPARE(f.Read("Set2", "Caption"), std::string("Stra\xC3\x9F"
                                                    "en"));
    QCOMPARE(f.Read("Set1", "Caption"), std::string("Caf\xE9 \x80"));
    QCOMPARE(f.Read("Set1", "IP"), std::string("h\xF4te"));
    QVERIFY(f.errors.isEmpty());
}

// Supplies main() with the application object that widgets need. The .moc file is included after
// it because the Q_OBJECT class is declared in this .cpp; without it the class's meta-object code
// would be missing when linking.
QTEST_MAIN(Unit2Test)
#include "Unit2Test.moc"
