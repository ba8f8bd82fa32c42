#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace lunvestra {
class CycleHistory;
}

class QWidget;

// The tooltips and double clicks of the indicator rows, watched from outside so that the rows
// themselves keep no handler of their own.
class RowHints : public QObject {
    Q_OBJECT

public:
    using Tip = std::function<QString(int k)>;
    using Open = std::function<void(int k)>;

    RowHints(Tip tip, Open open, QObject* parent = nullptr);
    void Watch(QWidget* row, int k);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Tip tip_;
    Open open_;
    QHash<QObject*, int> rows_;
};

// A wall-clock time in milliseconds since the epoch as local HH:MM:SS, as the tray tells times.
QString WallClockText(int64_t wallMs);

// Row k's tooltip: "k: caption" alone before the set's first cycle since Start; then the
// address as written with the probed address, and the latest outcome.
QString RowToolTip(int k, const QString& caption, const QString& address, const QString& probed,
                   const lunvestra::CycleHistory& history);
