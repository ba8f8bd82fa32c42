/*
 * Plays a string of one-letter steps into a new MenuMachine and compares the menu it then reports,
 * written as six letters, with the expected ones. No state passes from row to row, so a row spells
 * out the whole history its result depends on. The menu is read once, after the last step.
 */
#include <QtTest>

#include "ui/forms/MenuMachine.h"

namespace {

// The menu in letters: the Application and Settings menus, then Start, Stop, Refresh and Exit,
// each a capital when it is enabled ("ASTorX").
QByteArray Letters(const MenuMachine::Enabled& e)
{
    QByteArray l;
    l += e.application ? 'A' : 'a';
    l += e.settings ? 'S' : 's';
    l += e.start ? 'T' : 't';
    l += e.stop ? 'O' : 'o';
    l += e.refresh ? 'R' : 'r';
    l += e.exit ? 'X' : 'x';
    return l;
}

}  // namespace

class MenuMachineTest : public QObject {
    Q_OBJECT

private slots:
    void eachStepLeavesTheMenuAsTheWindowOffersIt_data();
    void eachStepLeavesTheMenuAsTheWindowOffersIt();
};

void MenuMachineTest::eachStepLeavesTheMenuAsTheWindowOffersIt_data()
{
    // Steps: s Start, t Stop, c a cycle went out, o a dialog opened, d it closed.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("shown");
    QTest::newRow("at start") << ""
                              << "ASTorX";
    QTest::newRow("monitoring, before the first cycle") << "s"
                                                        << "AstOrx";
    QTest::newRow("monitoring, a cycle went out") << "sc"
                                                  << "AstORx";
    // The cycle had enabled Refresh, as the row before shows; stopping has to disable it again.
    QTest::newRow("stopped after cycles") << "sct"
                                          << "ASTorX";
    QTest::newRow("started again: no Refresh before its cycle") << "scts"
                                                                << "AstOrx";
    // A dialog takes away the two menus, while Start and Exit stay enabled.
    QTest::newRow("Preferences or About open") << "o"
                                               << "asTorX";
    QTest::newRow("a dialog closed") << "od"
                                     << "ASTorX";
    QTest::newRow("a dialog after a run") << "sctod"
                                          << "ASTorX";
}

void MenuMachineTest::eachStepLeavesTheMenuAsTheWindowOffersIt()
{
    QFETCH(QString, steps);
    QFETCH(QString, shown);
    MenuMachine menu;
    // An empty string makes no call, so the first row checks the state a new machine starts in.
    // Letters other than these five pass without a call.
    for (const QChar step : steps) {
        switch (step.toLatin1()) {
            case 's':
                menu.Started();
                break;
            case 't':
                menu.Stopped();
                break;
            case 'c':
                menu.CycleWentOut();
                break;
            case 'o':
                menu.DialogOpened();
                break;
            case 'd':
                menu.DialogClosed();
                break;
        }
    }
    QCOMPARE(Letters(menu.Now()), shown.toLatin1());
}

// The machine is called directly and needs no event loop, so no application object is created.
QTEST_APPLESS_MAIN(MenuMachineTest)
#include "MenuMachineTest.moc"
