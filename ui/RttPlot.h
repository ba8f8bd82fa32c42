#pragma once

#include <QWidget>

#include <cstdint>
#include <vector>

namespace lunvestra {
class CycleHistory;
}

// Round-trip time over local wall-clock time for one set's held cycles, failed cycles as red
// bands behind the curve. Every paint reduces the cycles to one minimum, maximum and failure
// mark per pixel column, so ten thousand cycles cost no more to draw than a few hundred.
class RttPlot : public QWidget {
    Q_OBJECT

public:
    static const QColor FailureBand;
    static const QColor Curve;

    explicit RttPlot(QWidget* parent = nullptr);

    // The history is read at every paint and must outlive the plot; k is the set.
    void Show(const lunvestra::CycleHistory* history, int k);

    // The plotting area inside the axes, in widget coordinates.
    QRect PlotArea() const;

    QSize sizeHint() const override { return QSize(640, 300); }
    QSize minimumSizeHint() const override { return QSize(320, 160); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Column {
        bool failed = false;
        bool answered = false;
        uint32_t minUs = 0;
        uint32_t maxUs = 0;
    };

    void Reduce(int width, int64_t firstMs, int64_t lastMs);

    const lunvestra::CycleHistory* history_ = nullptr;
    int k_ = 0;
    std::vector<Column> columns_;  // kept between paints
};
