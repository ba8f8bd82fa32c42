/*
 * Checks how a KrLed row looks, pixel by pixel, and when it paints. The appearance tests draw a
 * row into an image through Render and compare single points with the colours below, so they
 * depend on exact coordinates in a row of 177 by 14 pixels. The caption tests use solid block
 * characters, whose ink has sharp, predictable edges. The repaint tests need a shown window
 * instead: they count paint events in CountingLed, and must let the first paints settle before
 * they reset the count.
 */
#include <QFontMetrics>
#include <QImage>
#include <QtTest>

#include "ui/forms/KrLed.h"

namespace {

const QColor Silver(192, 192, 192);
// Serves both as the lamp's default colour and as the shaded right and bottom edges.
const QColor Gray(128, 128, 128);
const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);

// A row that counts its paint events.
class CountingLed : public KrLed {
public:
    using KrLed::KrLed;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Counts before passing the event on, so the row still draws as usual.
        ++paints;
        KrLed::paintEvent(event);
    }
};

QImage Render(KrLed& led)
{
    QImage image(led.size(), QImage::Format_RGB32);
    // Magenta is none of the expected colours, so a pixel the row leaves unpainted fails its
    // comparison.
    image.fill(Qt::magenta);
    led.render(&image);
    return image;
}

// The caption's colour, or one close to it once glyph edges blend with the background.
bool IsInk(QColor c)
{
    // The limit lies below Gray at 128 and Silver at 192, so neither an edge nor the background
    // counts as ink.
    return c.red() < 100 && c.green() < 100 && c.blue() < 100;
}

}  // namespace

class KrLedTest : public QObject {
    Q_OBJECT

private slots:
    void rowHasTheRowSize();
    void paintsTheRow_data();
    void paintsTheRow();
    void lampTakesTheOffColour_data();
    void lampTakesTheOffColour();
    void captionFontFitsTheCaptionBox();
    void captionStartsTwoPixelsIntoItsArea();
    void longCaptionIsCutBeforeTheRightEdge();
    void emptyCaptionLeavesAPlainBar();
    void equalWritesDrawNothing();
    void changedValueRepaintsThatRowAtOnce();
};

void KrLedTest::rowHasTheRowSize()
{
    KrLed led;
    QCOMPARE(led.size(), QSize(177, 14));
    QCOMPARE(led.LedOffColor(), Gray);
    QVERIFY(led.Caption().isEmpty());
}

// The lamp's box spans x 5 to 16 and y 1 to 12. Its corner at (5, 1) is still background because
// the outline is round. The two left corners belong to the white edge and the two right ones to
// the gray edge.
void KrLedTest::paintsTheRow_data()
{
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QColor>("color");

    QTest::newRow("background left of lamp") << QPoint(2, 7) << Silver;
    QTest::newRow("background in caption area") << QPoint(120, 7) << Silver;
    QTest::newRow("background top-left of lamp box") << QPoint(5, 1) << Silver;
    QTest::newRow("top edge") << QPoint(90, 0) << White;
    QTest::newRow("left edge") << QPoint(0, 7) << White;
    QTest::newRow("top-left corner") << QPoint(0, 0) << White;
    QTest::newRow("bottom-left corner") << QPoint(0, 13) << White;
    QTest::newRow("bottom edge") << QPoint(90, 13) << Gray;
    QTest::newRow("right edge") << QPoint(176, 7) << Gray;
    QTest::newRow("top-right corner") << QPoint(176, 0) << Gray;
    QTest::newRow("bottom-right corner") << QPoint(176, 13) << Gray;
    QTest::newRow("lamp centre") << QPoint(12, 9) << Gray;
    QTest::newRow("outline left") << QPoint(5, 7) << Black;
    QTest::newRow("outline right") << QPoint(16, 7) << Black;
    QTest::newRow("outline top") << QPoint(11, 1) << Black;
    QTest::newRow("outline bottom") << QPoint(11, 12) << Black;
    QTest::newRow("highlight spot") << QPoint(9, 5) << White;
    QTest::newRow("right of lamp") << QPoint(18, 7) << Silver;
}

void KrLedTest::paintsTheRow()
{
    QFETCH(QPoint, pixel);
    QFETCH(QColor, color);

    KrLed led;
    QCOMPARE(Render(led).pixelColor(pixel), color);
}

void KrLedTest::lampTakesTheOffColour_data()
{
    QTest::addColumn<QColor>("color");
    QTest::newRow("lime") << QColor(0, 255, 0);
    QTest::newRow("red") << QColor(255, 0, 0);
    QTest::newRow("yellow") << QColor(255, 255, 0);
}

// The colour must reach the lamp's inside at two points, while gleam, outline and background keep
// theirs.
void KrLedTest::lampTakesTheOffColour()
{
    QFETCH(QColor, color);

    KrLed led;
    led.SetLedOffColor(color);
    const QImage image = Render(led);
    QCOMPARE(image.pixelColor(12, 9), color);
    QCOMPARE(image.pixelColor(14, 7), color);
    QCOMPARE(image.pixelColor(9, 5), White);
    QCOMPARE(image.pixelColor(5, 7), Black);
    QCOMPARE(image.pixelColor(2, 7), Silver);
}

void KrLedTest::captionFontFitsTheCaptionBox()
{
    const QFontMetrics metrics(KrLed::CaptionFont());
    // Between the edges lie 12 pixel lines, 1 to 12; one line kept clear above and below leaves 10
    // for the text.
    QVERIFY2(metrics.height() <= 10, qPrintable(QString::number(metrics.height())));
    QVERIFY(metrics.horizontalAdvance(QStringLiteral("60:")) > 0);
}

void KrLedTest::captionStartsTwoPixelsIntoItsArea()
{
    KrLed led;
    led.SetCaption(QStringLiteral("\u2588\u2588\u2588\u2588"));
    const QImage image = Render(led);

    QCOMPARE(image.pixelColor(18, 7), Silver);
    QCOMPARE(image.pixelColor(19, 7), Silver);
    // The ink may blend at its left edge, so the test asks for no full ink at 20 and for certain
    // ink a little further in, at 23.
    QVERIFY(!IsInk(image.pixelColor(20, 7)));
    QVERIFY(IsInk(image.pixelColor(23, 7)));
    // Vertically the ink stays inside the ten-pixel box, one pixel clear of both edges.
    QCOMPARE(image.pixelColor(23, 1), Silver);
    QCOMPARE(image.pixelColor(23, 12), Silver);
}

void KrLedTest::longCaptionIsCutBeforeTheRightEdge()
{
    KrLed led;
    // Sixty blocks are far wider than the row, so the text has to be cut: ink still at 173,
    // background at 175 and the untouched edge at 176.
    led.SetCaption(QString(60, QChar(0x2588)));
    const QImage image = Render(led);

    QVERIFY(IsInk(image.pixelColor(100, 7)));
    QVERIFY(IsInk(image.pixelColor(173, 7)));
    QCOMPARE(image.pixelColor(175, 7), Silver);
    QCOMPARE(image.pixelColor(176, 7), Gray);
    QCOMPARE(image.pixelColor(175, 4), Silver);
}

void KrLedTest::emptyCaptionLeavesAPlainBar()
{
    KrLed led;
    // A new row's caption is already empty, so a text is set first; otherwise the second call
    // would change nothing and prove nothing about clearing.
    led.SetCaption(QStringLiteral("x"));
    led.SetCaption(QString());
    const QImage image = Render(led);
    for (int x = 19; x <= 175; ++x) {
        for (int y = 1; y <= 12; ++y) {
            if (image.pixelColor(x, y) != Silver) {
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 not silver").arg(x).arg(y)));
            }
        }
    }
}

void KrLedTest::equalWritesDrawNothing()
{
    CountingLed led;
    // Set before the row is shown, so that the same text written later is an equal write. Gray
    // needs no such step, being the default.
    led.SetCaption(QStringLiteral("1:"));
    led.show();
    QVERIFY(QTest::qWaitForWindowExposed(&led));
    QTRY_VERIFY(led.paints > 0);
    // Late paints from showing the window could arrive after the reset and be counted as the
    // test's own; the pause lets them pass.
    QTest::qWait(50);
    led.paints = 0;

    led.SetCaption(QStringLiteral("1:"));
    led.SetLedOffColor(Gray);
    // Delivers any repaint that was merely queued, which a check without it would miss.
    QCoreApplication::processEvents();
    QCOMPARE(led.paints, 0);
}

void KrLedTest::changedValueRepaintsThatRowAtOnce()
{
    QWidget panel;
    panel.resize(177, 30);
    auto* first = new CountingLed(&panel);
    auto* second = new CountingLed(&panel);
    // Row 2 starts at y = 16, below the 14 lines of the first, so repainting one cannot expose the
    // other.
    second->move(0, 16);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTRY_VERIFY(first->paints > 0 && second->paints > 0);
    QTest::qWait(50);
    first->paints = 0;
    second->paints = 0;

    // Counted before the event loop runs again: the write itself draws.
    first->SetLedOffColor(QColor(255, 0, 0));
    // A queued update would still show 0 here, since no events have been processed; 1 means the
    // setter painted before returning.
    QCOMPARE(first->paints, 1);
    first->SetCaption(QStringLiteral("router"));
    QCOMPARE(first->paints, 2);
    QCOMPARE(second->paints, 0);

    QCoreApplication::processEvents();
    QCOMPARE(second->paints, 0);
    QCOMPARE(first->LedOffColor(), QColor(255, 0, 0));
    QCOMPARE(first->Caption(), QStringLiteral("router"));
}

QTEST_MAIN(KrLedTest)
#include "KrLedTest.moc"
