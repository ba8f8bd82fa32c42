/*
 * Shows fixed-size windows while a TitleBarRoom exists and measures what it did to them. The room
 * gets only a predicate that says whether Qt draws a window's title bar; it is not handed the
 * forms, so it has to notice the windows by itself. With the predicate true, windows must be wide
 * enough for their title while their height and the arrangement of their contents stay as
 * designed. With it false, the designed sizes must come out unchanged.
 */
#include <QMessageBox>
#include <QtTest>

#include "FormsFixture.h"
#include "ui/desktop/TitleBarRoom.h"

using namespace lunvestra::test;

// Where Qt draws the title bar itself the room widens fixed-size windows; Qt's offscreen
// platform draws none, so the tests say for it that it does.
class TitleBarRoomTest : public QObject {
    Q_OBJECT

private slots:
    void aboutKeepsItsFormInTheMiddle();
    void preferencesHasRoomForTheStarFromTheStart();
    void theMainWindowKeepsItsRowsInTheMiddle();
    void aMessageBoxOnlyWidens();
    void nothingChangesWhereTheTitleBarIsNotQts();
};

namespace {

// Stands in for the question whether Qt draws this window's title bar, answering yes for all
// widgets.
bool Always(const QWidget&)
{
    return true;
}

}  // namespace

void TitleBarRoomTest::aboutKeepsItsFormInTheMiddle()
{
    TitleBarRoom room(Always);
    Forms f;
    TForm3& about = f.form3();
    // Read before the first show, while the controls still stand at their designed places; later
    // positions are compared with these.
    const QPoint label = about.Label1->pos();
    const QRect button = about.Button4->geometry();
    // Shown twice because the shift must not add up: on the second round the controls still have
    // to be one shift away from the designed place, not two.
    for (int time = 0; time < 2; ++time) {
        about.show();
        QCoreApplication::processEvents();
        QVERIFY(about.width() >= TitleBarRoom::WidthFor(QStringLiteral("About")));
        QCOMPARE(about.height(), 82);
        QCOMPARE(about.minimumSize(), about.maximumSize());
        // The designed form, moved as one into the middle, however often it is shown.
        const int shift = (about.width() - 161) / 2;
        // 161 is the designed width. A window widened to 201 would give a shift of 20; one left at
        // 161 gives 0, and the comparisons below would prove nothing.
        QVERIFY(shift > 0);
        QCOMPARE(about.Label1->pos(), label + QPoint(shift, 0));
        QCOMPARE(about.Button4->geometry(), button.translated(shift, 0));
        about.hide();
    }
}

void TitleBarRoomTest::preferencesHasRoomForTheStarFromTheStart()
{
    TitleBarRoom room(Always);
    Forms f;
    QStringList titles;
    QList<QSize> sizes;
    // The lambda runs while the dialog is open. A failing QCOMPARE inside it returns from the
    // lambda only, so titles and sizes are gathered here and mostly compared after the dialog has
    // closed.
    f.WhileModal(f.form1().Preferences1, [&](QDialog& dialog) {
        QCoreApplication::processEvents();
        titles << dialog.windowTitle();
        sizes << dialog.size();
        // An edit puts the star in front of the title, which makes the title wider while the
        // dialog is on screen.
        f.preferences().Edit1->setText(QStringLiteral("7"));
        QCoreApplication::processEvents();
        titles << dialog.windowTitle();
        sizes << dialog.size();
        QCOMPARE(dialog.minimumSize(), dialog.maximumSize());
    });
    QCOMPARE(titles, QStringList({"Preferences", "*Preferences"}));
    // The first size, taken under the plain title, must already fit the starred one; otherwise the
    // dialog would jump at the first edit.
    QVERIFY(sizes.at(0).width() >= TitleBarRoom::WidthFor(QStringLiteral("*Preferences")));
    QCOMPARE(sizes.at(0).height(), 265);
    QCOMPARE(sizes.at(1), sizes.at(0));
}

void TitleBarRoomTest::theMainWindowKeepsItsRowsInTheMiddle()
{
    TitleBarRoom room(Always);
    // View 30 gives a client area of one column, narrow enough for the title to need more room
    // than the rows.
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "View", "30");
    });
    TForm1& form = f.form1();
    form.show();
    QCoreApplication::processEvents();
    QVERIFY(form.width() >= TitleBarRoom::WidthFor(QStringLiteral("Lunvestra")));
    QVERIFY(form.width() > TForm1::View30ClientWidth);
    QCOMPARE(form.minimumSize(), form.maximumSize());
    // The rows stand as designed, in the middle of the window.
    QCOMPARE(form.ClientArea()->size(), QSize(TForm1::View30ClientWidth, TForm1::ClientHeight));
    const int left = form.ClientArea()->mapTo(&form, QPoint(0, 0)).x();
    // One pixel is allowed for rounding: if 33 pixels are spare, one side gets 16 and the other
    // 17.
    QVERIFY(qAbs(left - (form.width() - TForm1::View30ClientWidth) / 2) <= 1);
    // Moved or shown again, the window keeps the title's room.
    const int width = form.width();
    form.move(form.pos() + QPoint(5, 5));
    form.hide();
    form.show();
    QCoreApplication::processEvents();
    QCOMPARE(form.width(), width);
    form.hide();
}

void TitleBarRoomTest::aMessageBoxOnlyWidens()
{
    TitleBarRoom room(Always);
    const QString title = QStringLiteral("A title longer than the box's own text would need");
    // The text is kept short so that the title alone decides the width needed.
    QMessageBox box(QMessageBox::Warning, title, QStringLiteral("No."), QMessageBox::Ok);
    box.show();
    QCoreApplication::processEvents();
    QVERIFY(box.width() >= TitleBarRoom::WidthFor(title));
    QCOMPARE(box.minimumSize(), box.maximumSize());
    box.hide();

    // The opposite case: 60 letters of text make the box wider than its title needs.
    QMessageBox wide(QMessageBox::Warning, QStringLiteral("Lunvestra"),
                     QString(60, QLatin1Char('x')), QMessageBox::Ok);
    wide.show();
    QCoreApplication::processEvents();
    const QSize own = wide.size();
    QVERIFY(own.width() > TitleBarRoom::WidthFor(QStringLiteral("Lunvestra")));
    wide.hide();
    TitleBarRoom none([](const QWidget&) { return false; });
    QMessageBox same(QMessageBox::Warning, QStringLiteral("Lunvestra"),
                     QString(60, QLatin1Char('x')), QMessageBox::Ok);
    same.show();
    QCoreApplication::processEvents();
    QCOMPARE(own, same.size());
}

void TitleBarRoomTest::nothingChangesWhereTheTitleBarIsNotQts()
{
    TitleBarRoom room([](const QWidget&) { return false; });
    Forms f([](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "View", "30");
    });
    f.form3().show();
    f.form2().show();
    f.form1().show();
    QCoreApplication::processEvents();
    // These are the designed sizes and positions, with no shift: the label stays at x = 16 and the
    // client area begins at the window's left edge.
    QCOMPARE(f.form3().size(), QSize(161, 82));
    QCOMPARE(f.form3().Label1->pos(), QPoint(16, 8));
    QCOMPARE(f.form2().size(), QSize(160, 265));
    QCOMPARE(f.form1().ClientArea()->mapTo(&f.form1(), QPoint(0, 0)).x(), 0);
    f.form3().hide();
    f.form2().hide();
    f.form1().hide();
}

QTEST_MAIN(TitleBarRoomTest)
#include "TitleBarRoomTest.moc"
