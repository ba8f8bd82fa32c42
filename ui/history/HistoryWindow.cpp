#include "ui/history/HistoryWindow.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "monitor/History.h"
#include "ui/common/PlainText.h"
#include "ui/forms/RowHints.h"
#include "ui/forms/Unit1.h"
#include "ui/history/RttPlot.h"

namespace {

QString Ms(double us)
{
    return QString::number(us / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString Cycles(uint64_t n)
{
    return n == 1 ? QStringLiteral("1 cycle") : QStringLiteral("%1 cycles").arg(n);
}

// A plain widget is announced as a "filler"; a window of its own is a window, as the main
// window is.
QAccessibleInterface* AccessibleHistoryWindow(const QString& key, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (key != QLatin1String("HistoryWindow") || widget == nullptr) {
        return nullptr;
    }
    return new QAccessibleWidget(widget, QAccessible::Window);
}

}  // namespace

HistoryWindow::HistoryWindow(int k, const lunvestra::CycleHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Window), k_(k), history_(history), running_(history, k)
{
    static const bool announced = [] {
        QAccessible::installFactory(AccessibleHistoryWindow);
        return true;
    }();
    Q_UNUSED(announced);
    setObjectName(QStringLiteral("History%1").arg(k));
    // A window of its own takes the application's font, not its owner's: the main window's
    // rules, set here, hold for its text too.
    setFont(TForm1::FormFont());
    auto* layout = new QVBoxLayout(this);
    plot_ = new RttPlot(this);
    figures_ = new QLabel(this);
    figures_->setTextFormat(Qt::PlainText);
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(plot_, 1);
    layout->addWidget(figures_);
    plot_->Show(&history_, k_);
    plot_->setAccessibleName(QStringLiteral("Round-trip time of set %1").arg(k));
    resize(720, 420);

    // Escape and Ctrl+W close it wherever its focus is, and so does the desktop's own Close.
    auto* closing = new QAction(this);
    QList<QKeySequence> keys{QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)};
    for (const QKeySequence& key : QKeySequence::keyBindings(QKeySequence::Close)) {
        if (!keys.contains(key)) {
            keys << key;
        }
    }
    closing->setShortcuts(keys);
    closing->setShortcutContext(Qt::WindowShortcut);
    connect(closing, &QAction::triggered, this, &QWidget::close);
    addAction(closing);
}

QString HistoryWindow::FiguresText(const lunvestra::HistoryFigures& f, uint64_t total)
{
    QStringList lines;
    QString cycles = QStringLiteral("Cycles: %1").arg(f.cycles);
    if (total > f.cycles) {
        cycles += QStringLiteral(" (the latest of %1 since Start)").arg(total);
    }
    lines << cycles;
    lines << (f.probed == 0 ? QStringLiteral("Availability: not probed")
                            : QStringLiteral("Availability: %1 % (%2 of %3 answered)")
                                  .arg(QString::number(f.availabilityPercent, 'f', 2))
                                  .arg(f.answered)
                                  .arg(f.probed));
    if (f.outages == 0) {
        lines << QStringLiteral("Outages: none");
    } else {
        QString longest =
            QStringLiteral("Outages: %1, the longest %2 from %3")
                .arg(f.outages)
                .arg(Cycles(f.longestOutage.cycles), WallClockText(f.longestOutage.sinceMs));
        longest += f.longestOutageEndMs == 0
                       ? QStringLiteral(", still going on")
                       : QStringLiteral(" to %1").arg(WallClockText(f.longestOutageEndMs));
        lines << longest;
    }
    lines << (f.answered == 0
                  ? QStringLiteral("Round-trip time: no reply")
                  : QStringLiteral("Round-trip time: min %1, median %2, p95 %3, max %4")
                        .arg(Ms(f.minRttUs), Ms(f.medianRttUs), Ms(f.p95RttUs), Ms(f.maxRttUs)));
    return lines.join(QLatin1Char('\n'));
}

void HistoryWindow::Refresh(const QString& caption)
{
    if (caption != caption_ || windowTitle().isEmpty()) {
        caption_ = caption;
        const QString title = QStringLiteral("History - %1: %2").arg(k_).arg(caption);
        setWindowTitle(PlainTitle(title));
        // A screen reader hears the window by its title and the plot by the figures it draws.
        setAccessibleName(title);
    }
    stale_ = stale_ || history_.Total() != shownTotal_ || history_.Clears() != shownClears_;
    if (!stale_ || !Showing()) {
        return;
    }
    stale_ = false;
    shownTotal_ = history_.Total();
    shownClears_ = history_.Clears();
    figures_->setText(FiguresText(running_.Follow(), history_.Total()));
    plot_->setAccessibleDescription(figures_->text());
    plot_->HistoryChanged();
}

QPoint HistoryWindow::Beside(const QRect& owner, const QSize& frame, const QRect& screen)
{
    const int rightRoom = screen.right() - owner.right();
    const int leftRoom = owner.left() - screen.left();
    int x = 0;
    if (rightRoom >= frame.width()) {
        x = owner.right() + 1;
    } else if (leftRoom >= frame.width()) {
        x = owner.left() - frame.width();
    } else {
        x = rightRoom >= leftRoom ? screen.right() + 1 - frame.width() : screen.left();
    }
    const int y = std::clamp(owner.top(), screen.top(),
                             std::max(screen.top(), screen.bottom() + 1 - frame.height()));
    return {std::max(screen.left(), x), y};
}

void HistoryWindow::PlaceBeside(const QWidget& owner)
{
    const QScreen* screen = owner.screen();
    if (screen == nullptr) {
        return;
    }
    // Not shown yet, this window has no frame of its own: the owner's tells how large the
    // window manager makes one.
    const QRect ownerFrame = owner.frameGeometry();
    const QSize margins = ownerFrame.size() - owner.geometry().size();
    move(Beside(ownerFrame, size() + margins, screen->availableGeometry()));
}

bool HistoryWindow::Showing() const
{
    return isVisible() && !isMinimized();
}

void HistoryWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    Refresh(caption_);
}

void HistoryWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        Refresh(caption_);
    }
}
