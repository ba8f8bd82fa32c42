/*
 * Checks the About dialog at rest and as a modal opened through About1 on the main form. The tests
 * build their own Forms fixture, so no window state passes from one to the next. The modal tests
 * give WhileModal a lambda that acts on the open dialog and copies what it sees into locals. The
 * comparisons wait until WhileModal has returned, because a failing QCOMPARE inside the lambda
 * would leave only the lambda and not the test.
 */
#include <QLabel>
#include <QtTest>

#include "FormsFixture.h"

using namespace lunvestra::test;

class Unit3Test : public QObject {
    Q_OBJECT

private slots:
    void showsNameVersionAndMaker();
    void everyWayOfClosingGivesTheMenuBack_data();
    void everyWayOfClosingGivesTheMenuBack();
    void sameDialogEachTime();
};

void Unit3Test::showsNameVersionAndMaker()
{
    Forms f;
    TForm3& about = f.form3();

    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.size(), QSize(161, 82));
    // Equal limits are what make the dialog's size fixed for the user.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QCOMPARE(about.pos(), QPoint(317, 213));
    QVERIFY(!(about.windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!(about.windowFlags() & Qt::WindowSystemMenuHint));
    QVERIFY(!about.isVisible());

    QStringList texts;
    for (QLabel* label : {about.Label1, about.Label2, about.Label3}) {
        texts << label->text();
        // right() is the last column inside the label, so in a dialog 161 wide a label may reach x
        // = 160.
        QVERIFY(label->geometry().right() < about.width());
        QVERIFY(label->width() >= label->sizeHint().width());
    }
    QCOMPARE(texts.at(0), QStringLiteral("Lunvestra"));
    QCOMPARE(texts.at(1), QStringLiteral("Version " LUNVESTRA_VERSION));
    QVERIFY(!texts.at(2).isEmpty());

    QCOMPARE(about.Button4->text(), QStringLiteral("OK"));
    QCOMPARE(about.Button4->geometry(), QRect(53, 56, 57, 17));
    // With no default button, Enter works through the focus alone, so the key rows below focus OK
    // first.
    QVERIFY(!about.Button4->isDefault());
    QVERIFY(!about.Button4->autoDefault());
    for (QWidget* child : about.findChildren<QWidget*>()) {
        // The equality cuts both ways: OK must take the focus, and every other child widget must
        // refuse it.
        QCOMPARE(child->focusPolicy() != Qt::NoFocus, child == about.Button4);
    }
}

void Unit3Test::everyWayOfClosingGivesTheMenuBack_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK") << "ok";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("Enter on the focused OK") << "enter";
    QTest::newRow("keypad Enter on the focused OK") << "keypad enter";
    QTest::newRow("Space on the focused OK") << "space";
    // "close" has no branch of its own in the test and lands in the final else, as a misspelt key
    // would.
    QTest::newRow("window manager") << "close";
}

void Unit3Test::everyWayOfClosingGivesTheMenuBack()
{
    QFETCH(QString, how);

    Forms f;
    TForm1& form = f.form1();
    MenuState inside{};
    bool closed = false;
    f.WhileModal(form.About1, [&](QDialog& d) {
        inside = MenuOf(form);
        if (how == "ok") {
            QTest::mouseClick(f.form3().Button4, Qt::LeftButton);
        } else if (how == "escape") {
            QTest::keyClick(&d, Qt::Key_Escape);
        } else if (how == "enter") {
            f.form3().Button4->setFocus();
            QTest::keyClick(f.form3().Button4, Qt::Key_Return);
        } else if (how == "keypad enter") {
            f.form3().Button4->setFocus();
            QTest::keyClick(f.form3().Button4, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (how == "space") {
            f.form3().Button4->setFocus();
            QTest::keyClick(f.form3().Button4, Qt::Key_Space);
        } else {
            d.close();
        }
        // Read inside the lambda, so it shows that the action itself hid the dialog.
        closed = !d.isVisible();
    });

    QVERIFY(!f.modalMissing);
    QCOMPARE(inside, DialogOpenFromIdle);
    QVERIFY(closed);
    QCOMPARE(MenuOf(form), Idle);
}

void Unit3Test::sameDialogEachTime()
{
    Forms f;
    QList<QDialog*> shown;
    QStringList versions;
    for (int i = 0; i < 2; ++i) {
        f.WhileModal(f.form1().About1, [&](QDialog& d) {
            shown << &d;
            versions << f.form3().Label2->text();
            f.form3().Button4->click();
        });
    }
    // Comparing addresses proves that one object is reused; the list's length proves that the
    // lambda ran twice, which at(0) and at(1) rely on.
    QCOMPARE(shown, QList<QDialog*>({&f.form3(), &f.form3()}));
    QCOMPARE(versions.at(0), versions.at(1));
    QCOMPARE(MenuOf(f.form1()), Idle);
}

QTEST_MAIN(Unit3Test)
#include "Unit3Test.moc"
