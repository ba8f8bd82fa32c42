#include "ui/desktop/LampIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>

namespace {

// The row's lamp on its own 12-unit grid: a black-rimmed disc with a small white gleam up and
// to the left. The raster and the SVG forms both scale this one geometry.
constexpr qreal Grid = 12.0;
constexpr qreal Rim = 1.0;
constexpr qreal DiscRadius = Grid / 2 - Rim / 2;  // the rim's centre line
constexpr qreal GleamCentre = 4.5;
constexpr qreal GleamRadius = 1.5;

// Draws the lamp into the largest square centred in `box`.
void Draw(QPainter& painter, const QRectF& box, const QColor& colour)
{
    const qreal side = std::min(box.width(), box.height());
    if (side <= 0) {
        return;
    }
    const qreal unit = side / Grid;
    const QPointF origin(box.center().x() - side / 2, box.center().y() - side / 2);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, Rim * unit));
    painter.setBrush(colour);
    painter.drawEllipse(origin + QPointF(Grid / 2, Grid / 2) * unit, DiscRadius * unit,
                        DiscRadius * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(origin + QPointF(GleamCentre, GleamCentre) * unit, GleamRadius * unit,
                        GleamRadius * unit);
    painter.restore();
}

QImage Render(const QColor& colour, const QSize& deviceSize, qreal devicePixelRatio,
              QIcon::Mode mode)
{
    if (deviceSize.isEmpty()) {
        return QImage();
    }
    QImage image(deviceSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    QPainter painter(&image);
    if (mode == QIcon::Disabled) {
        painter.setOpacity(0.5);
    }
    Draw(painter, QRectF(QPointF(0, 0), QSizeF(deviceSize) / devicePixelRatio), colour);
    return image;
}

// Paints at the size asked for, so the lamp stays sharp at every size and scale; a scaled
// copy of one stored picture would blur on high-density screens.
class LampIconEngine : public QIconEngine {
public:
    explicit LampIconEngine(const QColor& colour) : colour_(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        painter->save();
        if (mode == QIcon::Disabled) {
            painter->setOpacity(painter->opacity() * 0.5);
        }
        Draw(*painter, rect, colour_);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(Render(colour_, size, 1.0, mode));
    }

    // Qt asks for device pixels here: `size` already includes the scale.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        return QPixmap::fromImage(Render(colour_, size, scale > 0 ? scale : 1.0, mode));
    }

    // The sizes a window system takes when it wants a list: any other is drawn as well.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {QSize(16, 16), QSize(22, 22), QSize(24, 24),   QSize(32, 32),
                QSize(48, 48), QSize(64, 64), QSize(128, 128), QSize(256, 256)};
    }

    QIconEngine* clone() const override { return new LampIconEngine(colour_); }
    QString key() const override { return QStringLiteral("LampIconEngine"); }
    bool isNull() override { return false; }

private:
    QColor colour_;
};

QString Number(qreal value)
{
    return QString::number(value, 'g', 6);
}

}  // namespace

QImage LampIcon::image(const QColor& colour, int size, qreal devicePixelRatio)
{
    if (size <= 0 || !(devicePixelRatio > 0)) {
        return QImage();
    }
    const int device = static_cast<int>(std::lround(size * devicePixelRatio));
    return Render(colour, QSize(device, device), devicePixelRatio, QIcon::Normal);
}

QIcon LampIcon::icon(const QColor& colour)
{
    return QIcon(new LampIconEngine(colour));
}

QByteArray LampIcon::svg(const QColor& colour)
{
    const QString opacity =
        colour.alpha() == 255 ? QString()
                              : QStringLiteral(" fill-opacity=\"%1\"").arg(Number(colour.alphaF()));
    return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 %1 %1">
  <circle cx="%2" cy="%2" r="%3" fill="%4"%5 stroke="#000000" stroke-width="%6"/>
  <circle cx="%7" cy="%7" r="%8" fill="#ffffff"/>
</svg>
)")
        .arg(Number(Grid), Number(Grid / 2), Number(DiscRadius), colour.name(QColor::HexRgb),
             opacity, Number(Rim), Number(GleamCentre), Number(GleamRadius))
        .toUtf8();
}
