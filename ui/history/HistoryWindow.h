#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

#include "monitor/RangeFigures.h"
#include "monitor/StoredHistory.h"

class HistoryReads;
class QComboBox;
class QLabel;
class QTimer;
class QTreeWidget;
class RttPlot;

// One set's history over a range that ends now (the last hour ... the last year): the round-trip
// plot and, below it, the figures an operator asks for and the range's outages as a list. A window
// of its own, not modal; its owner refreshes it after every cycle, and it reads in the event loop
// right after. A hidden or minimised window reads nothing and catches up when it is shown again.
// A history whose reads may wait on a disk is read on the reader thread and shown when its answer
// comes; until the first one, the window shows what memory holds and says that it reads.
class HistoryWindow : public QWidget {
    Q_OBJECT

public:
    // `source` answers for the set's history and must outlive the window; `now` is the wall
    // clock the ranges end at.
    HistoryWindow(int k, const lunvestra::HistorySource& source, std::function<int64_t()> now,
                  QWidget* parent = nullptr);
    // The store's half of each read runs on `reads`, which must outlive the window's reads.
    HistoryWindow(int k, const lunvestra::StagedHistory& source, HistoryReads& reads,
                  std::function<int64_t()> now, QWidget* parent = nullptr);

    int Set() const { return k_; }
    // Reads the range again once the event loop runs; `caption` is the set's current one.
    void Refresh(const QString& caption);
    // Whether the window can be seen: shown and not minimised.
    bool Showing() const;
    // Moves the window, not yet shown, beside `owner` on owner's screen.
    void PlaceBeside(const QWidget& owner);
    // Where a window whose frame is `frame` stands beside `owner` within `screen`: on the side
    // with room for it, else against the screen's edge on the roomier side, so that as little of
    // the owner is covered as the screen allows; its top level with the owner's.
    static QPoint Beside(const QRect& owner, const QSize& frame, const QRect& screen);

    // The latest moment a cycle of this run was stamped with. A wall clock set back leaves it
    // ahead of now; the window reads up to it, so that the cycles before the step stay in the
    // range they were in.
    void SetLatest(std::function<int64_t()> latest) { latest_ = std::move(latest); }

    lunvestra::HistoryRange Range() const;
    void SetRange(lunvestra::HistoryRange range);

    QComboBox* RangeChoice() const { return range_; }
    RttPlot* Plot() const { return plot_; }
    QLabel* Figures() const { return figures_; }
    QTreeWidget* Outages() const { return outages_; }
    // Says when history is not being kept, and why; hidden while it is.
    QLabel* Health() const { return health_; }
    // Says that the stored history is being read; hidden once the store has answered.
    QLabel* Status() const { return status_; }

    // The figures of a slice as the window shows them, one per line.
    static QString FiguresText(const lunvestra::HistorySlice& slice, lunvestra::HistoryRange range);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What a read brought, as far as it tells whether anything new came since the last one.
    struct Shown {
        bool valid = false;
        lunvestra::HistoryRange range = lunvestra::HistoryRange::Hour;
        lunvestra::HistoryTier tier = lunvestra::HistoryTier::Cycles;
        size_t rows = 0;
        int64_t firstMs = 0;
        int64_t lastMs = 0;
        uint32_t lastProbed = 0;
        size_t outages = 0;
        uint64_t lastOutageCycles = 0;
        size_t gaps = 0;
        size_t changes = 0;
        QString health;
        bool reading = false;
        bool operator==(const Shown&) const = default;
    };
    static Shown ShownOf(const lunvestra::HistorySlice& slice, lunvestra::HistoryRange range,
                         const QString& health);

    void ReadNow();
    void Read();
    // The history as the store told it (or could not), with the range it was asked for.
    void Answer(uint64_t asked, lunvestra::HistoryRange range, int64_t fromMs, int64_t reachMs,
                int64_t toMs, std::optional<lunvestra::StoreAnswer> answer);
    // This run's cycles of the range, while the store's answer is not there.
    void ShowHeld();
    QStringList HealthTexts() const;
    void Show(lunvestra::HistorySlice slice, lunvestra::HistoryRange range,
              const QStringList& health, bool reading);
    void ShowOutages(const lunvestra::HistorySlice& slice);

    int k_;
    const lunvestra::HistorySource& source_;
    const lunvestra::StagedHistory* staged_ = nullptr;
    HistoryReads* reads_ = nullptr;
    // Requests made and the latest answered: an answer to an earlier one comes too late.
    uint64_t asked_ = 0;
    uint64_t answered_ = 0;
    // Another range waits this long for the store before memory stands in.
    static constexpr int kHeldAfterMs = 150;
    QTimer* heldLater_ = nullptr;
    // A read not answered in this long is said to be under way.
    static constexpr int kOverdueMs = 2000;
    QTimer* overdue_ = nullptr;
    std::function<int64_t()> now_;
    std::function<int64_t()> latest_;
    QComboBox* range_;
    QLabel* health_;
    RttPlot* plot_;
    QLabel* status_;
    QLabel* figures_;
    QLabel* outagesLabel_;
    QTreeWidget* outages_;
    QString caption_;
    bool stale_ = true;
    bool readPosted_ = false;
    Shown shown_;
};
