/*
 * Draws one set's cycles as a round-trip curve over time, with bands where cycles failed. Show
 * only stores what to draw and schedules a repaint; paintEvent does the rest. It finds the time
 * span, has Reduce fold the samples into columns_, one entry per pixel of the plotting area, and
 * chooses the scales from the result. It then paints from back to front: bands, grid with labels,
 * frame, curve. The order matters, since later layers cover earlier ones.
 */
#include "ui/RttPlot.h"

#include <QDateTime>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

#include "monitor/History.h"

namespace {

constexpr int LeftMargin = 64;
constexpr int RightMargin = 16;
constexpr int TopMargin = 10;
constexpr int BottomMargin = 40;
constexpr int MinPixelsPerTimeLabel = 90;
constexpr int YTicks = 5;

// 1, 2 or 5 times a power of ten, at least `raw`.
double NiceStep(double raw)
{
    // raw must be above zero for the logarithm. For 3.3 the power is 1 and the result 5; for 0.07
    // the power is 0.01 and the result 0.1.
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (m * power >= raw) {
            return m * power;
        }
    }
    // Reached when rounding leaves ten times the power just under raw.
    return 10 * power;
}

// The time between labels on the time axis, in milliseconds: the first step that leaves room.
int64_t TimeStep(int64_t spanMs, int width)
{
    static const int64_t steps[] = {1'000,      2'000,      5'000,      10'000,      15'000,
                                    30'000,     60'000,     120'000,    300'000,     600'000,
                                    900'000,    1'800'000,  3'600'000,  7'200'000,   10'800'000,
                                    21'600'000, 43'200'000, 86'400'000, 172'800'000, 604'800'000};
    // A width of 560 has room for 6 labels. A span of ten minutes then gets steps of two minutes,
    // as 600000 / 120000 is 5 while one-minute steps would give 10.
    const int64_t labels = std::max(1, width / MinPixelsPerTimeLabel);
    for (int64_t step : steps) {
        if (spanMs / step <= labels) {
            return step;
        }
    }
    // Spans too long for the table get whole weeks: 60 weeks with 6 labels gives steps of 11
    // weeks.
    return steps[std::size(steps) - 1] * ((spanMs / labels) / steps[std::size(steps) - 1] + 1);
}

}  // namespace

const QColor RttPlot::FailureBand(255, 0, 0, 96);
const QColor RttPlot::Curve(0, 90, 200);

RttPlot::RttPlot(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background, so paintEvent must fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void RttPlot::Show(const lunvestra::CycleHistory* history, int k)
{
    history_ = history;
    k_ = k;
    update();
}

QRect RttPlot::PlotArea() const
{
    // The lower bound of 1 keeps at least one column in a tiny widget. At 640 by 300 the area is
    // 560 by 250.
    return QRect(LeftMargin, TopMargin, std::max(1, width() - LeftMargin - RightMargin),
                 std::max(1, height() - TopMargin - BottomMargin));
}

// Needs a history that is set, a width of at least 1 and lastMs above firstMs, or the scale would
// divide by zero. Samples sharing a column merge into its extremes, so brief peaks survive.
void RttPlot::Reduce(int width, int64_t firstMs, int64_t lastMs)
{
    columns_.assign(static_cast<size_t>(width), Column{});
    // Using width - 1 puts lastMs on the last column. With 560 columns over 10000 ms, a sample
    // 2500 ms in falls at 139.75 and goes to column 140.
    const double perMs = static_cast<double>(width - 1) / static_cast<double>(lastMs - firstMs);
    const auto columnOf = [&](int64_t wallMs) {
        const double x = static_cast<double>(wallMs - firstMs) * perMs;
        return std::clamp(static_cast<int>(std::lround(x)), 0, width - 1);
    };
    const size_t n = history_->Size();
    for (size_t i = 0; i < n; ++i) {
        const lunvestra::CycleSample sample = history_->Sample(k_, i);
        const int column = columnOf(sample.wallMs);
        if (sample.Answered()) {
            Column& c = columns_[static_cast<size_t>(column)];
            // The first answer must replace the initial 0, which would otherwise stay the minimum.
            // Answers of 12000 and 9000 leave 9000 and 12000.
            c.minUs = c.answered ? std::min(c.minUs, sample.rttUs) : sample.rttUs;
            c.maxUs = c.answered ? std::max(c.maxUs, sample.rttUs) : sample.rttUs;
            c.answered = true;
        } else if (lunvestra::IsFailure(sample.state)) {
            // A failed cycle covers the time up to the next cycle.
            int end = column;
            // Stops one short of the next cycle's column: a failure at 40 followed by a cycle at
            // 44 marks 40 to 43. The max keeps one column marked when both share a column or the
            // clock went back. The latest cycle has no successor and marks its own column alone.
            if (i + 1 < n) {
                end = std::max(column, columnOf(history_->Sample(k_, i + 1).wallMs) - 1);
            }
            for (int x = column; x <= end; ++x) {
                columns_[static_cast<size_t>(x)].failed = true;
            }
        }
    }
}

void RttPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRect area = PlotArea();
    const QColor text = palette().color(QPalette::Text);
    const QColor grid = palette().color(QPalette::Mid);
    const QFontMetrics metrics(font());

    // Axis titles with their units; the time axis says its format once it is known.
    painter.setPen(text);
    const auto timeTitle = [&](const QString& title) {
        painter.drawText(
            QRect(area.left(), height() - metrics.height() - 2, area.width(), metrics.height()),
            Qt::AlignHCenter, title);
    };
    painter.save();
    painter.translate(metrics.height() / 2 + 2, area.center().y());
    painter.rotate(-90);
    painter.drawText(
        QRect(-area.height() / 2, -metrics.height() / 2, area.height(), metrics.height()),
        Qt::AlignCenter, tr("Round-trip time (ms)"));
    painter.restore();

    const size_t n = history_ != nullptr ? history_->Size() : 0;
    if (n == 0) {
        timeTitle(tr("Local time"));
        painter.setPen(grid);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        painter.setPen(text);
        painter.drawText(area, Qt::AlignCenter, tr("No cycle yet"));
        return;
    }

    // Every sample is looked at, because wall-clock times need not rise from one cycle to the next
    // when the clock is set back.
    int64_t firstMs = LLONG_MAX;
    int64_t lastMs = LLONG_MIN;
    for (size_t i = 0; i < n; ++i) {
        const int64_t t = history_->Sample(k_, i).wallMs;
        firstMs = std::min(firstMs, t);
        lastMs = std::max(lastMs, t);
    }
    if (lastMs - firstMs < 10'000) {
        // A few cycles still get a readable axis of ten seconds.
        const int64_t pad = (10'000 - (lastMs - firstMs)) / 2;
        // A single cycle gets 5000 ms before it and sits in the middle. lastMs is set from firstMs
        // so that an odd difference, halved with a loss, still gives exactly ten seconds.
        firstMs -= pad;
        lastMs = firstMs + 10'000;
    }
    Reduce(area.width(), firstMs, lastMs);

    uint32_t maxUs = 0;
    for (const Column& c : columns_) {
        if (c.answered) {
            maxUs = std::max(maxUs, c.maxUs);
        }
    }
    // The floor of 0.001 keeps NiceStep's argument above zero when nothing was answered. A highest
    // round trip of 42 ms becomes 46.2 with its margin, then 9.24 per tick, so the step is 10 and
    // the top 50.
    const double yStepMs = NiceStep(std::max(0.001, maxUs * 1.1 / 1000.0 / YTicks));
    // A tenth to spare above the highest round trip keeps the curve off the frame.
    const double yTopMs = yStepMs * std::max(1.0, std::ceil(maxUs * 1.1 / 1000.0 / yStepMs));
    const auto yOf = [&](double ms) {
        // Pixel rows grow downwards, so 0 ms lies on the area's bottom row and yTopMs on its top
        // row.
        return area.bottom() - static_cast<int>(std::lround(ms / yTopMs * (area.height() - 1)));
    };

    // Failed cycles first, so that the grid and the curve stay visible on them.
    for (int x = 0; x < area.width();) {
        if (!columns_[static_cast<size_t>(x)].failed) {
            ++x;
            continue;
        }
        // Each run of failed columns is filled as one rectangle, with end just past it: 40 to 43
        // gives an end of 44 and a width of 4.
        int end = x;
        while (end < area.width() && columns_[static_cast<size_t>(end)].failed) {
            ++end;
        }
        painter.fillRect(QRect(area.left() + x, area.top(), end - x, area.height()), FailureBand);
        x = end;
    }

    // The value axis: grid lines and labels in milliseconds.
    for (int i = 0; yStepMs * i <= yTopMs + yStepMs / 2; ++i) {
        // Multiplying avoids the error that repeated adding builds up, and the half step of slack
        // in the loop keeps the top line despite rounding.
        const double ms = yStepMs * i;
        const int y = yOf(ms);
        painter.setPen(grid);
        painter.drawLine(area.left(), y, area.right(), y);
        painter.setPen(text);
        painter.drawText(QRect(0, y - metrics.height() / 2, area.left() - 6, metrics.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(ms, 'g', 6));
    }

    // The time axis: labels at round local times.
    const int64_t stepMs = TimeStep(lastMs - firstMs, area.width());
    // Steps of a minute or more fall on whole minutes, so seconds would tell nothing.
    const bool seconds = stepMs < 60'000;
    painter.setPen(text);
    timeTitle(seconds ? tr("Local time (HH:MM:SS)") : tr("Local time (HH:MM)"));
    const int64_t offsetMs =
        int64_t{QDateTime::fromMSecsSinceEpoch(firstMs).offsetFromUtc()} * 1000;
    // Rounds up to a multiple of the step in local time, then goes back to UTC. A start at
    // 10:00:07 with steps of 15 seconds puts the first tick at 10:00:15; a start already on a
    // multiple stays.
    int64_t tick = ((firstMs + offsetMs + stepMs - 1) / stepMs) * stepMs - offsetMs;
    const double perMs =
        static_cast<double>(area.width() - 1) / static_cast<double>(lastMs - firstMs);
    for (; tick <= lastMs; tick += stepMs) {
        // The same scale as in Reduce, so ticks line up with the columns.
        const int x = area.left() + static_cast<int>(std::lround((tick - firstMs) * perMs));
        painter.setPen(grid);
        painter.drawLine(x, area.top(), x, area.bottom() + 4);
        painter.setPen(text);
        const QString label = QDateTime::fromMSecsSinceEpoch(tick).toString(
            seconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
        painter.drawText(QRect(x - MinPixelsPerTimeLabel / 2, area.bottom() + 5,
                               MinPixelsPerTimeLabel, metrics.height()),
                         Qt::AlignHCenter, label);
    }
    painter.setPen(text);
    // A one-pixel pen draws a rectangle one pixel wider and higher than its size, hence the
    // adjustment.
    painter.drawRect(area.adjusted(0, 0, -1, -1));

    // The curve: each column's spread as a vertical stroke, joined to the next answered column
    // unless a failure lies between them.
    painter.setPen(QPen(Curve, 1));
    painter.setClipRect(area);
    int previousX = -1;
    int previousY = 0;
    for (int x = 0; x < area.width(); ++x) {
        const Column& c = columns_[static_cast<size_t>(x)];
        // Only a column with failures and no answer breaks the curve; one holding both is drawn as
        // answered.
        if (c.failed && !c.answered) {
            previousX = -1;
            continue;
        }
        if (!c.answered) {
            // A column without cycles is passed over with previousX kept, so sparse answers are
            // still joined.
            continue;
        }
        const int px = area.left() + x;
        const int top = yOf(c.maxUs / 1000.0);
        const int bottom = yOf(c.minUs / 1000.0);
        painter.drawLine(px, top, px, bottom);
        const int mid = (top + bottom) / 2;
        // Plotted x values start at the left margin, so -1 can stand for having nothing to join.
        // The joining lines run between the middles of the strokes.
        if (previousX >= 0) {
            painter.drawLine(previousX, previousY, px, mid);
        }
        previousX = px;
        previousY = mid;
    }
}
