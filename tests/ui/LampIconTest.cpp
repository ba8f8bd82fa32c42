/*
 * Checks that the lamp comes out the same by every route: as an image, through a QIcon and as SVG.
 * The image is examined first, at points on a 12-unit grid that holds for any pixel size. The icon
 * tests then use that image as their reference and demand equal pixels, so they lean on the image
 * tests being right. The SVG is parsed, and its circles are compared with the same grid's numbers.
 */
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QXmlStreamReader>
#include <QtTest>

#include "ui/desktop/LampIcon.h"

namespace {

const QColor Lime(0, 255, 0);
const QColor Gray(128, 128, 128);

// The colour at a point given in the lamp's own 12-unit grid, in an image of `side` device
// pixels.
QColor At(const QImage& image, qreal gridX, qreal gridY)
{
    // At 24 pixels a unit is 2 pixels, so grid 7.5 becomes pixel 15. The cast rounds down to the
    // pixel that contains the point.
    const qreal unit = image.width() / 12.0;
    return image.pixelColor(static_cast<int>(gridX * unit), static_cast<int>(gridY * unit));
}

bool Near(const QColor& a, const QColor& b, int tolerance = 8)
{
    // Alpha is compared as well, so a fully transparent pixel, which also has zero red, green and
    // blue, does not pass for black.
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

}  // namespace

class LampIconTest : public QObject {
    Q_OBJECT

private slots:
    void imageIsTheLampAtEverySizeAndScale_data();
    void imageIsTheLampAtEverySizeAndScale();
    void noSizeGivesNoImage();
    void iconDrawsAfreshAtTheSizeAndScaleAskedFor_data();
    void iconDrawsAfreshAtTheSizeAndScaleAskedFor();
    void iconPaintsIntoAnyRectangleCentred();
    void disabledIconIsFainter();
    void svgIsTheSameLamp();
};

void LampIconTest::imageIsTheLampAtEverySizeAndScale_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("scale");
    // The rows give 16, 44, 36 and 256 device pixels, covering whole and fractional scales.
    QTest::newRow("grey 16") << Gray << 16 << 1.0;
    QTest::newRow("lime 22 at 2x") << Lime << 22 << 2.0;
    QTest::newRow("red 24 at 1.5x") << QColor(255, 0, 0) << 24 << 1.5;
    QTest::newRow("yellow 256") << QColor(255, 255, 0) << 256 << 1.0;
}

void LampIconTest::imageIsTheLampAtEverySizeAndScale()
{
    QFETCH(QColor, colour);
    QFETCH(int, size);
    QFETCH(qreal, scale);

    const QImage image = LampIcon::image(colour, size, scale);

    const int device = qRound(size * scale);
    QCOMPARE(image.size(), QSize(device, device));
    QCOMPARE(image.devicePixelRatio(), scale);
    QVERIFY(image.hasAlphaChannel());
    // Transparent outside the disc, the colour inside, a black rim and the white gleam.
    QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    QCOMPARE(image.pixelColor(device - 1, device - 1).alpha(), 0);
    QCOMPARE(image.pixelColor(device - 1, 0).alpha(), 0);
    // (7.5, 7.5) lies inside the disc, clear of both rim and gleam; (4.5, 4.5) is the gleam's
    // centre.
    QVERIFY2(Near(At(image, 7.5, 7.5), colour), qPrintable(At(image, 7.5, 7.5).name()));
    QVERIFY2(Near(At(image, 4.5, 4.5), Qt::white), qPrintable(At(image, 4.5, 4.5).name()));
    // The rim runs at 5.5 units from the centre (6, 6), so (6, 0.5) and (11.5, 6) sit in
    // mid-stroke. It is thin and blends at small sizes, hence the wider tolerance of 60.
    QVERIFY2(Near(At(image, 6, 0.5), Qt::black, 60), qPrintable(At(image, 6, 0.5).name()));
    QVERIFY2(Near(At(image, 11.5, 6), Qt::black, 60), qPrintable(At(image, 11.5, 6).name()));
}

// A zero size, a negative size and a zero scale each give a null image.
void LampIconTest::noSizeGivesNoImage()
{
    QVERIFY(LampIcon::image(Gray, 0).isNull());
    QVERIFY(LampIcon::image(Gray, -4).isNull());
    QVERIFY(LampIcon::image(Gray, 16, 0).isNull());
}

void LampIconTest::iconDrawsAfreshAtTheSizeAndScaleAskedFor_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<qreal>("scale");
    QTest::newRow("16") << 16 << 1.0;
    QTest::newRow("22 at 2x") << 22 << 2.0;
    // A fractional scale that still gives whole pixels: 32 * 1.25 = 40.
    QTest::newRow("32 at 1.25x") << 32 << 1.25;
    QTest::newRow("48 at 3x") << 48 << 3.0;
    QTest::newRow("256") << 256 << 1.0;
}

// A scaled copy of a smaller picture would differ from the lamp drawn at the full device size.
void LampIconTest::iconDrawsAfreshAtTheSizeAndScaleAskedFor()
{
    QFETCH(int, size);
    QFETCH(qreal, scale);
    const QIcon icon = LampIcon::icon(Lime);
    QVERIFY(!icon.isNull());

    const QPixmap pixmap = icon.pixmap(QSize(size, size), scale);

    const int device = qRound(size * scale);
    QCOMPARE(pixmap.size(), QSize(device, device));
    QCOMPARE(pixmap.devicePixelRatio(), scale);
    // QImage equality also compares the format, so both sides are brought to one format first.
    const QImage expected =
        LampIcon::image(Lime, size, scale).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

void LampIconTest::iconPaintsIntoAnyRectangleCentred()
{
    // The canvas is wider than high: the lamp takes the shorter side, 60, and starts at x = (100 -
    // 60) / 2 = 20. The premultiplied format matters too, as the comparison below converts
    // nothing.
    QImage canvas(100, 60, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        LampIcon::icon(Gray).paint(&painter, canvas.rect());
    }
    // A 60-pixel lamp in the middle, untouched margins either side.
    QCOMPARE(canvas.copy(20, 0, 60, 60), LampIcon::image(Gray, 60));
    QCOMPARE(canvas.pixelColor(10, 30).alpha(), 0);
    QCOMPARE(canvas.pixelColor(90, 30).alpha(), 0);
}

void LampIconTest::disabledIconIsFainter()
{
    const QIcon icon = LampIcon::icon(Lime);
    const QImage normal = icon.pixmap(QSize(32, 32), 1.0, QIcon::Normal).toImage();
    const QImage disabled = icon.pixmap(QSize(32, 32), 1.0, QIcon::Disabled).toImage();
    QCOMPARE(disabled.size(), normal.size());
    // Pixel 20 of 32 is grid 7.5, inside the coloured part, where the normal lamp shows its full
    // colour.
    QVERIFY(disabled.pixelColor(20, 20).alpha() < normal.pixelColor(20, 20).alpha());
}

// The installed scalable icon and the drawn one must not drift apart: both come from one
// geometry, read back here from the SVG's circles.
void LampIconTest::svgIsTheSameLamp()
{
    // All three channels differ, so swapped ones would show up in the "#123456" expected below.
    const QByteArray svg = LampIcon::svg(QColor(0x12, 0x34, 0x56));
    QXmlStreamReader xml(svg);
    QStringList circles;
    QString viewBox;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement()) {
            continue;
        }
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == QLatin1String("svg")) {
            QCOMPARE(xml.namespaceUri(), QLatin1String("http://www.w3.org/2000/svg"));
            viewBox = a.value("viewBox").toString();
        } else if (xml.name() == QLatin1String("circle")) {
            // A missing attribute becomes an empty string, which is why the gleam, having no
            // stroke, ends in two spaces. The order counts as well: the gleam must follow the disc
            // to be drawn on top.
            circles << QStringLiteral("%1 %2 %3 %4 %5 %6")
                           .arg(a.value("cx"), a.value("cy"), a.value("r"), a.value("fill"),
                                a.value("stroke"), a.value("stroke-width"));
        }
    }
    // A parse error also ends the loop, so it is reported here before the incomplete results are
    // compared.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(viewBox, QStringLiteral("0 0 12 12"));
    QCOMPARE(circles, QStringList({"6 6 5.5 #123456 #000000 1", "4.5 4.5 1.5 #ffffff  "}));

    const QByteArray faint = LampIcon::svg(QColor(0, 255, 0, 128));
    // An alpha of 128 is 128 / 255 = 0.50196; the text searched for stops after "0.50" to allow
    // further digits.
    QVERIFY2(faint.contains("fill=\"#00ff00\" fill-opacity=\"0.50"), faint.constData());
}

QTEST_MAIN(LampIconTest)
#include "LampIconTest.moc"
