#include "ui/history/RttPlot.h"

#include <QDateTime>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

#include "ui/common/QtColour.h"

namespace {

constexpr int LeftMargin = 64;
constexpr int RightMargin = 16;
constexpr int TopMargin = 10;
constexpr int BottomMargin = 40;
constexpr int MinPixelsPerTimeLabel = 90;
constexpr int YTicks = 5;

lunvestra::Color ToColor(const QColor& c)
{
    return {static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
            static_cast<uint8_t>(c.blue())};
}

int32_t LocalOffset(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs).offsetFromUtc();
}

}  // namespace

RttPlot::Colours RttPlot::ColoursOf(const QPalette& palette)
{
    const lunvestra::Color background = ToColor(palette.color(QPalette::Base));
    const auto standingOut = [&](const QColor& c) {
        return ToQColor(lunvestra::WithContrast(ToColor(c), background, kMinContrast));
    };
    Colours colours;
    colours.background = ToQColor(background);
    colours.text = palette.color(QPalette::Text);
    colours.curve = standingOut(palette.color(QPalette::Highlight));
    colours.grid = standingOut(palette.color(QPalette::Mid));
    // Red, as the rows show a failure, half way into the background, then as far from it as
    // the bands must stand.
    QColor band = palette.color(QPalette::Base);
    band.setRgb((band.red() + 255) / 2, band.green() / 2, band.blue() / 2);
    colours.band = standingOut(band);
    // The curve's colour half way into the background: behind the mean, never mistaken for it.
    const QColor curve = colours.curve;
    const QColor base = colours.background;
    colours.spread = QColor((curve.red() + base.red()) / 2, (curve.green() + base.green()) / 2,
                            (curve.blue() + base.blue()) / 2);
    return colours;
}

RttPlot::RttPlot(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    colours_ = ColoursOf(palette());
}

void RttPlot::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        colours_ = ColoursOf(palette());
    }
    QWidget::changeEvent(event);
}

void RttPlot::Show(lunvestra::HistorySlice slice)
{
    slice_ = std::move(slice);
    stale_ = true;
    update();
}

QRect RttPlot::PlotArea() const
{
    // Dates take a second line under the times.
    const int bottom = BottomMargin + (layout_.dates ? fontMetrics().height() : 0);
    return QRect(LeftMargin, TopMargin, std::max(1, width() - LeftMargin - RightMargin),
                 std::max(1, height() - TopMargin - bottom));
}

QString RttPlot::Message() const
{
    if (layout_.cycles == 0) {
        return tr("Not monitored in this range");
    }
    if (!layout_.answered) {
        return tr("No reply in this range");
    }
    return {};
}

void RttPlot::LayOutIfStale()
{
    const int width = PlotArea().width();
    if (!stale_ && width == laidOutWidth_) {
        return;
    }
    lunvestra::LayOut(layout_, slice_, width, MinPixelsPerTimeLabel, YTicks, LocalOffset);
    stale_ = false;
    laidOutWidth_ = width;
}

void RttPlot::paintEvent(QPaintEvent*)
{
    LayOutIfStale();
    QPainter painter(this);
    const Colours& colours = colours_;
    painter.fillRect(rect(), colours.background);
    const QRect area = PlotArea();
    // The frame under the bands: a failure at either end of the axis is not hidden by it.
    painter.setPen(colours.text);
    painter.drawRect(area.adjusted(0, 0, -1, -1));
    // Gaps and failed cycles next, so that the grid and the curve stay visible on them.
    DrawGaps(painter, area, colours);
    DrawBands(painter, area, colours);
    DrawValueAxis(painter, area, colours);
    DrawTimeAxis(painter, area, colours);
    DrawTitles(painter, area, colours);
    DrawChanges(painter, area, colours);
    DrawSpread(painter, area, colours);
    DrawCurve(painter, area, colours);
    painter.setPen(colours.text);
    painter.drawText(area, Qt::AlignCenter, Message());
}

// Axis titles with their units; the time axis says its format.
void RttPlot::DrawTitles(QPainter& painter, const QRect& area, const Colours& colours) const
{
    const QFontMetrics metrics(font());
    painter.setPen(colours.text);
    painter.save();
    painter.translate(metrics.height() / 2 + 2, area.center().y());
    painter.rotate(-90);
    painter.drawText(
        QRect(-area.height() / 2, -metrics.height() / 2, area.height(), metrics.height()),
        Qt::AlignCenter, tr("Round-trip time (ms)"));
    painter.restore();
    QString title = tr("Local time");
    if (!layout_.labels.empty()) {
        const QString format =
            layout_.seconds ? QStringLiteral("HH:MM:SS") : QStringLiteral("HH:MM");
        title = layout_.dates ? tr("Local date and time (YYYY-MM-DD, %1)").arg(format)
                              : tr("Local time (%1)").arg(format);
    }
    painter.drawText(
        QRect(area.left(), height() - metrics.height() - 2, area.width(), metrics.height()),
        Qt::AlignHCenter, title);
}

void RttPlot::DrawBands(QPainter& painter, const QRect& area, const Colours& colours) const
{
    const int n = static_cast<int>(layout_.columns.size());
    for (int x = 0; x < n;) {
        if (!layout_.columns[static_cast<size_t>(x)].failed) {
            ++x;
            continue;
        }
        int end = x;
        while (end < n && layout_.columns[static_cast<size_t>(end)].failed) {
            ++end;
        }
        painter.fillRect(QRect(area.left() + x, area.top(), end - x, area.height()), colours.band);
        x = end;
    }
}

// Grid lines and labels in milliseconds; none while no cycle answered.
void RttPlot::DrawValueAxis(QPainter& painter, const QRect& area, const Colours& colours) const
{
    if (!layout_.answered) {
        return;
    }
    const QFontMetrics metrics(font());
    const lunvestra::ValueScale& scale = layout_.value;
    for (int i = 0; scale.stepMs * i <= scale.topMs + scale.stepMs / 2; ++i) {
        const double ms = scale.stepMs * i;
        const int y = area.bottom() - lunvestra::RowsAbove(ms, scale.topMs, area.height());
        painter.setPen(colours.grid);
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(colours.text);
        painter.drawText(QRect(0, y - metrics.height() / 2, area.left() - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(ms, 'g', 6));
    }
}

// Labels at round local times, the date under a label where it changes, and a dashed line
// where the clock was set.
void RttPlot::DrawTimeAxis(QPainter& painter, const QRect& area, const Colours& colours) const
{
    const QFontMetrics metrics(font());
    for (const lunvestra::TimeLabel& label : layout_.labels) {
        const int x = area.left() + label.x;
        painter.setPen(colours.grid);
        painter.drawLine(x, area.top(), x, area.bottom() + 4);
        painter.setPen(colours.text);
        QRect box(x - MinPixelsPerTimeLabel / 2, area.bottom() + 5, MinPixelsPerTimeLabel,
                  metrics.height());
        painter.drawText(box, Qt::AlignHCenter, QString::fromStdString(label.time));
        if (!label.date.empty()) {
            painter.drawText(box.translated(0, metrics.height()), Qt::AlignHCenter,
                             QString::fromStdString(label.date));
        }
    }
    int textsEnd = area.left();  // steps close together: the first one's words only
    for (const lunvestra::ClockStep& step : layout_.steps) {
        const int x = area.left() + step.x;
        painter.setPen(QPen(colours.text, 1, Qt::DashLine));
        painter.drawLine(x, area.top(), x, area.bottom());
        const QString text = QString::fromStdString(lunvestra::ClockStepText(step.changeMs));
        const int w = metrics.horizontalAdvance(text) + 4;
        const int left = x + w + 3 <= area.right() ? x + 3 : x - w - 3;
        if (left < textsEnd) {
            continue;
        }
        textsEnd = left + w;
        painter.setPen(colours.text);
        painter.drawText(QRect(left, area.top() + 2, w, metrics.height()), Qt::AlignLeft, text);
    }
}

// Each column's spread as a vertical stroke, joined to the next answered column unless a
// failure lies between them.
void RttPlot::DrawCurve(QPainter& painter, const QRect& area, const Colours& colours)
{
    if (!layout_.answered) {
        return;
    }
    painter.save();
    // A cosmetic pen of one pixel: the raster engine's plain line drawing, not its stroker.
    painter.setPen(QPen(colours.curve, 0));
    painter.setClipRect(area);
    const double topMs = layout_.value.topMs;
    const auto yOf = [&](uint32_t us) {
        return area.bottom() - lunvestra::RowsAbove(us / 1000.0, topMs, area.height());
    };
    // One call for all strokes: a call per column costs more than the drawing itself.
    lines_.clear();
    dots_.clear();
    int previousX = -1;
    int previousY = 0;
    bool previousJoined = false;
    // A column joined to neither neighbour is a dot that a point of one pixel would hide.
    const auto dot = [this](int x, int y) {
        dots_.emplace_back(x - kDotRadius, y - kDotRadius, 2 * kDotRadius + 1, 2 * kDotRadius + 1);
    };
    for (size_t x = 0; x < layout_.columns.size(); ++x) {
        const lunvestra::PlotColumn& c = layout_.columns[x];
        if ((c.failed || !c.covered) && !c.answered) {
            if (previousX >= 0 && !previousJoined) {
                dot(previousX, previousY);
            }
            previousX = -1;
            continue;
        }
        if (!c.answered) {
            continue;
        }
        const int px = area.left() + static_cast<int>(x);
        int mid = yOf(c.meanUs);
        if (!layout_.consolidated) {
            const int top = yOf(c.maxUs);
            const int bottom = yOf(c.minUs);
            lines_.emplace_back(px, top, px, bottom);
            mid = (top + bottom) / 2;
        }
        const bool joined = previousX >= 0;
        if (joined) {
            lines_.emplace_back(previousX, previousY, px, mid);
        } else if (previousX >= 0 && !previousJoined) {
            dot(previousX, previousY);
        }
        previousX = px;
        previousY = mid;
        previousJoined = joined;
    }
    if (previousX >= 0 && !previousJoined) {
        dot(previousX, previousY);
    }
    painter.drawLines(lines_.data(), static_cast<int>(lines_.size()));
    painter.setBrush(colours.curve);
    painter.drawRects(dots_.data(), static_cast<int>(dots_.size()));
    painter.restore();
}

// Time in which the set was not monitored: hatched, neither up nor down.
void RttPlot::DrawGaps(QPainter& painter, const QRect& area, const Colours& colours) const
{
    const int n = static_cast<int>(layout_.columns.size());
    const QBrush hatch(colours.grid, Qt::BDiagPattern);
    for (int x = 0; x < n;) {
        if (layout_.columns[static_cast<size_t>(x)].covered) {
            ++x;
            continue;
        }
        int end = x;
        while (end < n && !layout_.columns[static_cast<size_t>(end)].covered) {
            ++end;
        }
        painter.fillRect(QRect(area.left() + x, area.top() + 1, end - x, area.height() - 2), hatch);
        x = end;
    }
}

// Where cycles are consolidated, each column's minimum to maximum behind the mean.
void RttPlot::DrawSpread(QPainter& painter, const QRect& area, const Colours& colours)
{
    if (!layout_.answered || !layout_.consolidated) {
        return;
    }
    painter.save();
    painter.setPen(QPen(colours.spread, 0));
    painter.setClipRect(area);
    const double topMs = layout_.value.topMs;
    const auto yOf = [&](uint32_t us) {
        return area.bottom() - lunvestra::RowsAbove(us / 1000.0, topMs, area.height());
    };
    lines_.clear();
    for (size_t x = 0; x < layout_.columns.size(); ++x) {
        const lunvestra::PlotColumn& c = layout_.columns[x];
        if (c.answered) {
            const int px = area.left() + static_cast<int>(x);
            lines_.emplace_back(px, yOf(c.maxUs), px, yOf(c.minUs));
        }
    }
    painter.drawLines(lines_.data(), static_cast<int>(lines_.size()));
    painter.restore();
}

// A dotted line where the set's address changed, and what it changed to: two hosts' histories
// do not merge unseen.
void RttPlot::DrawChanges(QPainter& painter, const QRect& area, const Colours& colours) const
{
    const QFontMetrics metrics(font());
    int textsEnd = area.left();
    for (const lunvestra::AddressMark& change : layout_.changes) {
        const int x = area.left() + change.x;
        painter.setPen(QPen(colours.text, 1, Qt::DotLine));
        painter.drawLine(x, area.top(), x, area.bottom());
        const QString text =
            tr("address changed to %1").arg(QString::fromStdString(change.address));
        const int w = metrics.horizontalAdvance(text) + 4;
        const int left = x + w + 3 <= area.right() ? x + 3 : x - w - 3;
        const int top = area.bottom() - metrics.height() - 2;
        if (left < textsEnd) {
            continue;
        }
        textsEnd = left + w;
        painter.setPen(colours.text);
        painter.drawText(QRect(left, top, w, metrics.height()), Qt::AlignLeft, text);
    }
}
