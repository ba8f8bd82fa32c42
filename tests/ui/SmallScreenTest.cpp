// The main window on a screen too small for it: a 1280x800 screen at a scale of 2, 640x400 in
// the window's pixels (the environment of this test sets it up on the offscreen platform).
#include <QtTest>

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "FormsFixture.h"
#include "ui/forms/KrLed.h"
#include "ui/forms/ScreenFit.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

using Fit = ScreenFit::Fit;

bool ShowActive(QWidget& window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

QScrollArea* ScrollOf(TForm1& form)
{
    return qobject_cast<QScrollArea*>(form.centralWidget());
}

// Whether all of row k shows in the window.
bool RowInSight(TForm1& form, int k)
{
    const QRect row(form.Led(k)->mapTo(&form, QPoint(0, 0)), form.Led(k)->size());
    return ScrollOf(form)->geometry().contains(row);
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

private slots:
    void fitFollowsTheRoom_data();
    void fitFollowsTheRoom();
    void theWindowFitsAndEveryRowCanBeReached_data();
    void theWindowFitsAndEveryRowCanBeReached();
};

void SmallScreenTest::fitFollowsTheRoom_data()
{
    QTest::addColumn<QSize>("room");
    QTest::addColumn<Fit>("fit");
    // A client area of 358 x 479 under a menu bar 21 high, scroll bars 15 wide.
    QTest::newRow("room to spare") << QSize(1280, 1024) << Fit{QSize(358, 500), false, false};
    QTest::newRow("just fits") << QSize(358, 500) << Fit{QSize(358, 500), false, false};
    QTest::newRow("one pixel short") << QSize(1280, 499) << Fit{QSize(373, 499), true, false};
    QTest::newRow("640 x 400") << QSize(640, 400) << Fit{QSize(373, 400), true, false};
    QTest::newRow("narrow") << QSize(300, 1000) << Fit{QSize(300, 515), false, true};
    QTest::newRow("narrow, and its bar leaves no height")
        << QSize(300, 505) << Fit{QSize(300, 505), true, true};
    QTest::newRow("short, and its bar leaves no width")
        << QSize(365, 400) << Fit{QSize(365, 400), true, true};
    QTest::newRow("neither") << QSize(200, 200) << Fit{QSize(200, 200), true, true};
}

void SmallScreenTest::fitFollowsTheRoom()
{
    QFETCH(QSize, room);
    QFETCH(Fit, fit);
    const Fit got = ScreenFit::Compute(QSize(358, 479), 21, room, 15);
    QCOMPARE(got.window, fit.window);
    QCOMPARE(got.vertical, fit.vertical);
    QCOMPARE(got.horizontal, fit.horizontal);
}

void SmallScreenTest::theWindowFitsAndEveryRowCanBeReached_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("rows");
    QTest::newRow("60") << "60" << int(TForm1::View60ClientWidth)
                        << QList<int>{1, 23, 24, 30, 31, 54, 60};
    QTest::newRow("30") << "30" << int(TForm1::View30ClientWidth) << QList<int>{1, 24, 30};
}

void SmallScreenTest::theWindowFitsAndEveryRowCanBeReached()
{
    QFETCH(QString, view);
    QFETCH(int, width);
    QFETCH(QList<int>, rows);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen->availableGeometry().height() >= 500) {
        QFAIL("the test needs a screen less than 500 pixels high; see its environment");
    }
    Forms f([&](Forms& setup) {
        setup.WriteFirstRun();
        setup.Write("Settings", "View", view.toStdString());
    });
    TForm1& form = f.form1();
    QVERIFY(ShowActive(form));
    QTRY_VERIFY(screen->availableGeometry().contains(form.frameGeometry()));

    // The client area and its rows stand as designed; only the window around them is smaller.
    QCOMPARE(form.ClientArea()->size(), QSize(width, TForm1::ClientHeight));
    QCOMPARE(form.Led(24)->pos(), QPoint(0, 23 * 16));
    QVERIFY(ScrollOf(form)->verticalScrollBar()->isVisible());
    QVERIFY(!ScrollOf(form)->horizontalScrollBar()->isVisible());
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(!RowInSight(form, 30));

    // Every row comes into sight, by the scroll bar or as the keyboard reaches it.
    for (int k : rows) {
        ScrollOf(form)->ensureWidgetVisible(form.Led(k), 0, 0);
        QVERIFY2(RowInSight(form, k), qPrintable(QString::number(k)));
    }
    ScrollOf(form)->verticalScrollBar()->setValue(0);
    form.Led(1)->setFocus();
    for (int k = 1; k < 30; ++k) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    }
    QVERIFY(form.Led(30)->hasFocus());
    QVERIFY(RowInSight(form, 30));
}

QTEST_MAIN(SmallScreenTest)
#include "SmallScreenTest.moc"
