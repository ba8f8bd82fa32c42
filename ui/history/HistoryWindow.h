#pragma once

#include <QString>
#include <QWidget>

#include "monitor/History.h"

class QLabel;
class RttPlot;

// One set's cycles since Start: the round-trip plot and the figures an operator asks for.
// A window of its own, not modal; its owner refreshes it after every cycle. A refresh costs the
// same however full the history is, and redraws only what changed while the window can be seen;
// a hidden or minimised window catches up when it is shown again.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    HistoryWindow(int k, const lunvestra::CycleHistory& history, QWidget* parent = nullptr);

    int Set() const { return k_; }
    // Takes in the cycles recorded since the last refresh; `caption` is the set's current one.
    void Refresh(const QString& caption);
    // Whether the window can be seen: shown and not minimised.
    bool Showing() const;
    // Moves the window, not yet shown, beside `owner` on owner's screen.
    void PlaceBeside(const QWidget& owner);
    // Where a window whose frame is `frame` stands beside `owner` within `screen`: on the side
    // with room for it, else against the screen's edge on the roomier side, so that as little of
    // the owner is covered as the screen allows; its top level with the owner's.
    static QPoint Beside(const QRect& owner, const QSize& frame, const QRect& screen);

    RttPlot* Plot() const { return plot_; }
    QLabel* Figures() const { return figures_; }

    // The figures as the window shows them, one per line.
    static QString FiguresText(const lunvestra::HistoryFigures& figures, uint64_t total);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int k_;
    const lunvestra::CycleHistory& history_;
    lunvestra::RunningFigures running_;
    RttPlot* plot_;
    QLabel* figures_;
    QString caption_;
    // What the window shows: the history's count of cycles and of clears then.
    uint64_t shownTotal_ = 0;
    uint64_t shownClears_ = 0;
    bool stale_ = true;
};
