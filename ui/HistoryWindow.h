#pragma once

#include <QString>
#include <QWidget>

namespace lunvestra {
class CycleHistory;
struct HistoryFigures;
}  // namespace lunvestra

class QLabel;
class RttPlot;

// One set's cycles since Start: the round-trip plot and the figures an operator asks for.
// A window of its own, not modal; its owner refreshes it after every cycle.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    HistoryWindow(int k, const lunvestra::CycleHistory& history, QWidget* parent = nullptr);

    int Set() const { return k_; }
    // Redraws the plot and the figures from the history; `caption` is the set's current one.
    void Refresh(const QString& caption);

    RttPlot* Plot() const { return plot_; }
    QLabel* Figures() const { return figures_; }

    // The figures as the window shows them, one per line.
    static QString FiguresText(const lunvestra::HistoryFigures& figures, uint64_t total);

private:
    int k_;
    const lunvestra::CycleHistory& history_;
    RttPlot* plot_;
    QLabel* figures_;
};
