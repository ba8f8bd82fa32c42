#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>

namespace lunvestra {
class CycleHistory;
}

class QAction;
class QMenu;
class QWidget;

// The tooltips, double clicks and keys of the indicator rows, watched from outside so that the
// rows themselves keep no handler of their own. A focused row moves the focus with the arrows
// (up and down by set number, left and right between the columns) and opens its History with
// Enter or its context menu's "History".
class RowHints : public QObject {
    Q_OBJECT

public:
    using Tip = std::function<QString(int k)>;
    using Open = std::function<void(int k)>;

    RowHints(Tip tip, Open open, QObject* parent = nullptr);
    ~RowHints() override;
    void Watch(QWidget* row, int k);

    // The rows' context menu, while it is up or last was.
    QMenu* Menu() const { return menu_; }

    // A row's tooltip that is up tells what its row tells now (after a cycle, a Start or a
    // Save), in place and for no longer than it would have stayed.
    void Follow();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool Key(int k, int key);
    void FocusRow(int k);

    Tip tip_;
    Open open_;
    QHash<QObject*, int> rows_;
    QHash<int, QWidget*> byNumber_;
    QMenu* menu_;
    QAction* history_;
    int menuRow_ = 0;
    // The row tooltip last shown: its row, where and what, and how long it may stay.
    int tipRow_ = 0;
    QPoint tipAt_;
    QString tipText_;
    QElapsedTimer tipShown_;
    int tipMs_ = 0;
};

// Row k's tooltip: "k: caption" alone before the set's first cycle since Start; then the
// address as written with the probed address, and the latest outcome. `notProbed` says why the
// latest cycle could not probe the set, when it could not.
QString RowToolTip(int k, const QString& caption, const QString& address, const QString& probed,
                   const lunvestra::CycleHistory& history, const QString& notProbed = {});
