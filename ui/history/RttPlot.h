#pragma once

#include <QColor>
#include <QLine>
#include <QRect>
#include <QWidget>

#include <vector>

#include "monitor/PlotLayout.h"

class QPainter;

// Round-trip time over local wall-clock time for one set over a range, failed cycles as bands
// behind the curve, time in which the set was not monitored hatched as a gap, and where cycles
// are consolidated the band from each bucket's minimum to its maximum around the mean. The
// layout (lunvestra::LayOut) reduces the rows to one mark per pixel column and is made again only
// when the slice or the width changed; a paint only draws it.
class RttPlot : public QWidget {
    Q_OBJECT

public:
    // What the curve, the grid and the bands need at least against the plot's background.
    static constexpr double kMinContrast = 3.0;
    // A cycle with no neighbour on the curve is a square this far around its point.
    static constexpr int kDotRadius = 2;

    // The plot's colours, from the widget's palette in light and dark themes alike.
    struct Colours {
        QColor background;
        QColor text;
        QColor curve;
        QColor grid;
        QColor band;
        QColor spread;  // the minimum-maximum band of consolidated cycles
    };
    static Colours ColoursOf(const QPalette& palette);

    explicit RttPlot(QWidget* parent = nullptr);

    // What to draw: laid out at the next paint.
    void Show(lunvestra::HistorySlice slice);
    const lunvestra::HistorySlice& Slice() const { return slice_; }

    // The plotting area inside the axes, in widget coordinates.
    QRect PlotArea() const;
    // The layout as the last paint drew it.
    const lunvestra::PlotLayout& Layout() const { return layout_; }
    // What the plot says in place of a curve ("No cycle yet", ...), or an empty text.
    QString Message() const;

    QSize sizeHint() const override { return QSize(640, 300); }
    QSize minimumSizeHint() const override { return QSize(320, 160); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void LayOutIfStale();
    void DrawTitles(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawBands(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawValueAxis(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawTimeAxis(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawGaps(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawSpread(QPainter& painter, const QRect& area, const Colours& colours);
    void DrawChanges(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawCurve(QPainter& painter, const QRect& area, const Colours& colours);

    lunvestra::HistorySlice slice_;
    lunvestra::PlotLayout layout_;  // kept between paints
    bool stale_ = true;
    int laidOutWidth_ = -1;
    std::vector<QLine> lines_;  // the curve's strokes, kept between paints
    std::vector<QRect> dots_;   // and its lone cycles
    Colours colours_;           // worked out again only when the palette changes
};
