#include "ui/forms/KrLed.h"

#include <QPainter>

namespace {

constexpr int LedMargin = 5;
constexpr int LedCircle = 12;
constexpr int CaptionMargin = 2;
constexpr int CaptionLeft = LedMargin + LedCircle + CaptionMargin;
constexpr int CaptionIndent = 2;

const QColor clSilver(192, 192, 192);
const QColor clGray(128, 128, 128);

}  // namespace

KrLed::KrLed(QWidget* parent) : QWidget(parent), ledOffColor_(clGray)
{
    setFixedSize(RowWidth, RowHeight);
    setFont(CaptionFont());
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QFont KrLed::CaptionFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(8);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The rows change while a poll cycle keeps the event loop away, so a new value is drawn
// before the write returns; an unchanged one draws nothing.
void KrLed::SetCaption(const QString& caption)
{
    if (caption == caption_) {
        return;
    }
    caption_ = caption;
    repaint();
}

void KrLed::SetLedOffColor(const QColor& color)
{
    if (color == ledOffColor_) {
        return;
    }
    ledOffColor_ = color;
    repaint();
}

void KrLed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int right = RowWidth - 1;
    const int bottom = RowHeight - 1;

    painter.fillRect(rect(), clSilver);
    // A raised edge in the manner of a 3-D frame: the light colour owns the bottom-left
    // corner, the dark one the top-right.
    painter.fillRect(0, 0, 1, RowHeight, Qt::white);
    painter.fillRect(0, 0, right, 1, Qt::white);
    painter.fillRect(right, 0, 1, RowHeight, clGray);
    painter.fillRect(1, bottom, right, 1, clGray);

    const int ledTop = (RowHeight - LedCircle) / 2;
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(ledOffColor_);
    painter.drawEllipse(QRect(LedMargin, ledTop, LedCircle - 1, LedCircle - 1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRect(LedMargin + 3, ledTop + 3, 3, 3));

    const QRect captionBox(CaptionLeft, (RowHeight - 10) / 2, right - 1 - CaptionLeft, 10);
    painter.setClipRect(captionBox);
    // Black on the fixed silver, whatever the desktop theme makes of window text.
    painter.setPen(Qt::black);
    painter.setFont(font());
    painter.drawText(captionBox.adjusted(CaptionIndent, -2, 200, 2),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);

    // Focus reached from the keyboard shows as a dotted frame around the caption, as the
    // desktop's own controls show it; a click or the window's activation shows nothing.
    if (hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
        painter.setClipping(false);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        painter.drawRect(QRect(CaptionLeft, 1, right - 1 - CaptionLeft, bottom - 2));
    }
}
