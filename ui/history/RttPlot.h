#pragma once

#include <QColor>
#include <QLine>
#include <QRect>
#include <QWidget>

#include <vector>

#include "monitor/PlotLayout.h"

class QPainter;

// Round-trip time over local wall-clock time for one set's held cycles, failed cycles as bands
// behind the curve. The layout (lunvestra::LayOut) reduces the cycles to one mark per pixel
// column and is made again only when the history or the width changed; a paint only draws it.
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
    };
    static Colours ColoursOf(const QPalette& palette);

    explicit RttPlot(QWidget* parent = nullptr);

    // The history is read when the plot is laid out and must outlive the plot; k is the set.
    void Show(const lunvestra::CycleHistory* history, int k);
    // The history changed: lay it out again at the next paint.
    void HistoryChanged();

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

private:
    void LayOutIfStale();
    void DrawTitles(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawBands(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawValueAxis(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawTimeAxis(QPainter& painter, const QRect& area, const Colours& colours) const;
    void DrawCurve(QPainter& painter, const QRect& area, const Colours& colours);

    const lunvestra::CycleHistory* history_ = nullptr;
    int k_ = 0;
    lunvestra::PlotLayout layout_;  // kept between paints
    bool stale_ = true;
    int laidOutWidth_ = -1;
    std::vector<QLine> lines_;  // the curve's strokes, kept between paints
    std::vector<QRect> dots_;   // and its lone cycles
};
