#include "ui/history/HistoryWindow.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

#include "monitor/History.h"
#include "monitor/Transitions.h"
#include "ui/common/FormFont.h"
#include "ui/common/PlainText.h"
#include "ui/history/HistoryReads.h"
#include "ui/history/RttPlot.h"

namespace {

QString Ms(double us)
{
    return QString::number(us / 1000.0, 'f', 3) + QStringLiteral(" ms");
}

QString Percent(double percent)
{
    return QString::number(percent, 'f', 2) + QStringLiteral(" %");
}

QString Cycles(uint64_t n)
{
    return n == 1 ? QStringLiteral("1 cycle") : QStringLiteral("%1 cycles").arg(n);
}

// Local date and time: a range may reach back a year.
QString Moment(int64_t wallMs)
{
    return QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString Duration(int64_t ms)
{
    return QString::fromStdString(lunvestra::DurationText(std::max<int64_t>(0, ms)));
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

HistoryWindow::HistoryWindow(int k, const lunvestra::StagedHistory& source, HistoryReads& reads,
                             std::function<int64_t()> now, QWidget* parent)
    : HistoryWindow(k, static_cast<const lunvestra::HistorySource&>(source), std::move(now), parent)
{
    staged_ = &source;
    reads_ = &reads;
    heldLater_ = new QTimer(this);
    heldLater_->setSingleShot(true);
    heldLater_->setInterval(kHeldAfterMs);
    connect(heldLater_, &QTimer::timeout, this, [this] {
        // Still no answer, and what is shown is not the store's for the range now chosen.
        if (asked_ > answered_ && Showing() && (shown_.reading || shown_.range != Range())) {
            ShowHeld();
        }
    });
    // A store that stops answering after it has answered: the window keeps its last answer and
    // says that it waits for the next.
    overdue_ = new QTimer(this);
    overdue_->setSingleShot(true);
    overdue_->setInterval(kOverdueMs);
    connect(overdue_, &QTimer::timeout, this, [this] {
        if (asked_ > answered_ && Showing()) {
            status_->show();
        }
    });
}

HistoryWindow::HistoryWindow(int k, const lunvestra::HistorySource& source,
                             std::function<int64_t()> now, QWidget* parent)
    : QWidget(parent, Qt::Window), k_(k), source_(source), now_(std::move(now))
{
    static const bool announced = [] {
        QAccessible::installFactory(AccessibleHistoryWindow);
        return true;
    }();
    Q_UNUSED(announced);
    setObjectName(QStringLiteral("History%1").arg(k));
    // A window of its own takes the application's font, not its owner's: the main window's
    // rules, set here, hold for its text too.
    setFont(FormFont());
    auto* layout = new QVBoxLayout(this);

    auto* choice = new QHBoxLayout;
    auto* rangeLabel = new QLabel(tr("&Range:"), this);
    range_ = new QComboBox(this);
    for (lunvestra::HistoryRange range : lunvestra::kHistoryRanges) {
        range_->addItem(QString::fromLatin1(lunvestra::RangeName(range)), static_cast<int>(range));
    }
    // Screen readers name the choice by the label it is labelled by.
    rangeLabel->setBuddy(range_);
    choice->addWidget(rangeLabel);
    choice->addWidget(range_);
    choice->addStretch(1);
    layout->addLayout(choice);

    health_ = new QLabel(this);
    health_->setTextFormat(Qt::PlainText);
    health_->setWordWrap(true);
    health_->setAccessibleName(tr("History kept"));
    health_->hide();
    layout->addWidget(health_);

    plot_ = new RttPlot(this);
    plot_->setAccessibleName(QStringLiteral("Round-trip time of set %1").arg(k));
    layout->addWidget(plot_, 1);

    // Below the plot, where the figures come once the store has answered.
    status_ = new QLabel(tr("Reading the stored history\u2026"), this);
    status_->setTextFormat(Qt::PlainText);
    status_->hide();
    layout->addWidget(status_);

    figures_ = new QLabel(this);
    figures_->setTextFormat(Qt::PlainText);
    figures_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(figures_);

    outagesLabel_ = new QLabel(tr("&Outages:"), this);
    outages_ = new QTreeWidget(this);
    outagesLabel_->setBuddy(outages_);
    outages_->setAccessibleName(tr("Outages"));
    outages_->setColumnCount(4);
    outages_->setHeaderLabels({tr("Start"), tr("End"), tr("Duration"), tr("Cycles")});
    outages_->setRootIsDecorated(false);
    outages_->setUniformRowHeights(true);
    outages_->setSelectionMode(QAbstractItemView::SingleSelection);
    outages_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    outages_->setMinimumHeight(fontMetrics().height() * 6);
    layout->addWidget(outagesLabel_);
    layout->addWidget(outages_);

    connect(range_, &QComboBox::currentIndexChanged, this, [this] {
        if (Showing()) {
            ReadNow();
        } else {
            stale_ = true;
        }
    });
    resize(760, 620);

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

lunvestra::HistoryRange HistoryWindow::Range() const
{
    return static_cast<lunvestra::HistoryRange>(range_->currentData().toInt());
}

void HistoryWindow::SetRange(lunvestra::HistoryRange range)
{
    range_->setCurrentIndex(range_->findData(static_cast<int>(range)));
}

QString HistoryWindow::FiguresText(const lunvestra::HistorySlice& slice,
                                   lunvestra::HistoryRange range)
{
    const lunvestra::RangeFigures f = lunvestra::FigureSlice(slice);
    const bool consolidated = slice.tier != lunvestra::HistoryTier::Cycles;
    const QString tier = QString::fromLatin1(lunvestra::TierName(slice.tier));
    QStringList lines;
    lines << QStringLiteral("Cycles: %1 in the %2%3")
                 .arg(f.probed)
                 .arg(QString::fromLatin1(lunvestra::RangeName(range)).toLower(),
                      consolidated ? QStringLiteral(", from %1 buckets").arg(tier)
                                   : QStringLiteral(", every cycle"));
    if (f.probed == 0) {
        lines << QStringLiteral("Availability: not monitored");
    } else if (f.coveredMs > 0) {
        lines << QStringLiteral("Availability: %1 of the time (%2 of %3 answered)")
                     .arg(Percent(f.availabilityPercent))
                     .arg(f.answered)
                     .arg(Cycles(f.probed));
    } else {
        lines << QStringLiteral("Availability: %1 of %2 answered")
                     .arg(f.answered)
                     .arg(Cycles(f.probed));
    }
    if (f.probed > 0) {
        lines << QStringLiteral("Loss: %1 (%2 of %3 unanswered)")
                     .arg(Percent(f.lossPercent))
                     .arg(f.probed - f.answered)
                     .arg(Cycles(f.probed));
    }
    if (f.answered == 0) {
        lines << QStringLiteral("Round-trip time: no reply");
    } else {
        QString rtt = QStringLiteral("Round-trip time: median %1, p95 %2")
                          .arg(Ms(f.medianRttUs), Ms(f.p95RttUs));
        if (consolidated) {
            rtt += QStringLiteral(" of the %1 means").arg(tier);
        }
        rtt += f.jitterPairs > 0 ? QStringLiteral(", jitter %1").arg(Ms(f.jitterUs))
                                 : QStringLiteral(", jitter not known");
        rtt += QStringLiteral(" (min %1, max %2)").arg(Ms(f.minRttUs), Ms(f.maxRttUs));
        lines << rtt;
    }
    lines << (slice.outages.empty() ? QStringLiteral("Outages: none")
                                    : QStringLiteral("Outages: %1").arg(slice.outages.size()));
    for (const lunvestra::AddressChange& change : slice.changes) {
        lines << QStringLiteral("Address changed to %1 at %2")
                     .arg(QString::fromStdString(change.to.written), Moment(change.wallMs));
    }
    // Why the latest cycle had no reply, when its request never went out.
    if (!slice.cycles.empty() && slice.cycles.back().state == lunvestra::ssNoReply &&
        slice.cycles.back().sendError != 0) {
        lines << QStringLiteral("Latest cycle: %1")
                     .arg(QString::fromStdString(
                         lunvestra::UnsentText(slice.cycles.back().sendError)));
    }
    return lines.join(QLatin1Char('\n'));
}

HistoryWindow::Shown HistoryWindow::ShownOf(const lunvestra::HistorySlice& slice,
                                            lunvestra::HistoryRange range, const QString& health)
{
    Shown shown;
    shown.valid = true;
    shown.range = range;
    shown.tier = slice.tier;
    shown.rows = slice.cycles.size() + slice.buckets.size();
    shown.firstMs = !slice.cycles.empty()    ? slice.cycles.front().wallMs
                    : !slice.buckets.empty() ? slice.buckets.front().startMs
                                             : 0;
    shown.lastMs = !slice.cycles.empty()    ? slice.cycles.back().wallMs
                   : !slice.buckets.empty() ? slice.buckets.back().startMs
                                            : 0;
    shown.lastProbed = slice.buckets.empty() ? 0 : slice.buckets.back().probed;
    shown.outages = slice.outages.size();
    shown.lastOutageCycles = slice.outages.empty() ? 0 : slice.outages.back().cycles;
    shown.gaps = slice.gaps.size();
    shown.changes = slice.changes.size();
    shown.health = health;
    return shown;
}

void HistoryWindow::ShowOutages(const lunvestra::HistorySlice& slice)
{
    // Rows are changed in place, not made anew, so that a screen reader's place in the list
    // survives each cycle and only what changed is announced.
    const int count = static_cast<int>(slice.outages.size());
    while (outages_->topLevelItemCount() > count) {
        delete outages_->takeTopLevelItem(outages_->topLevelItemCount() - 1);
    }
    while (outages_->topLevelItemCount() < count) {
        outages_->addTopLevelItem(new QTreeWidgetItem);
    }
    // The latest first: the one an operator asks about.
    for (int r = 0; r < count; ++r) {
        const lunvestra::StoredOutage& o = slice.outages[static_cast<size_t>(count - 1 - r)];
        const QString texts[] = {Moment(o.startMs), o.open ? tr("going on") : Moment(o.endMs),
                                 Duration(o.durationMs), QString::number(o.cycles)};
        QTreeWidgetItem* row = outages_->topLevelItem(r);
        for (int c = 0; c < 4; ++c) {
            if (row->text(c) != texts[c]) {
                row->setText(c, texts[c]);
            }
        }
    }
    outagesLabel_->setText(slice.outages.empty() ? tr("&Outages: none in the range")
                                                 : tr("&Outages:"));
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
    stale_ = true;
    if (!Showing() || readPosted_) {
        return;
    }
    // The read, the figures and the drawing wait for the event loop: the cycle that asked goes
    // on at once, and refreshes that come quicker than the window reads are taken in one read.
    readPosted_ = true;
    QTimer::singleShot(0, this, [this] {
        readPosted_ = false;
        if (stale_ && Showing()) {
            ReadNow();
        }
    });
}

void HistoryWindow::ReadNow()
{
    stale_ = false;
    Read();
}

void HistoryWindow::Read()
{
    const int64_t toMs = now_();
    const lunvestra::HistoryRange range = Range();
    const int64_t fromMs = toMs - lunvestra::RangeMs(range);
    const int64_t reach = latest_ ? std::max(toMs, latest_()) : toMs;
    if (staged_ != nullptr) {
        std::function<lunvestra::StoreAnswer()> fetch = staged_->Fetch(k_, fromMs, reach, toMs);
        const uint64_t asked = ++asked_;
        if (!fetch) {
            // Nothing to wait for: the store keeps nothing, and memory answers at once.
            Answer(asked, range, fromMs, reach, toMs, std::nullopt);
            return;
        }
        // Until the store has answered for this range, what memory holds of it: at once for the
        // first look and while the store keeps the window waiting; for another range only once
        // the store is slow to answer, so that a quick store is drawn once per choice.
        if (!shown_.valid || shown_.reading) {
            ShowHeld();
        } else if (shown_.range != range) {
            heldLater_->start();
        }
        if (!overdue_->isActive()) {
            overdue_->start();
        }
        reads_->Ask(this, std::move(fetch),
                    [this, asked, range, fromMs, reach, toMs](lunvestra::StoreAnswer answer) {
                        // A later answer is shown already, or another range was chosen since.
                        if (asked <= answered_ || range != Range()) {
                            return;
                        }
                        Answer(asked, range, fromMs, reach, toMs, std::move(answer));
                    });
        return;
    }
    lunvestra::HistorySlice slice;
    QStringList health;
    try {
        slice = source_.Read(k_, fromMs, reach);
        // The plot ends now: the cycles stand back from the latest one by the time each stood.
        slice.toMs = toMs;
        // Asked after the read, the health tells of that read too.
        health = HealthTexts();
    } catch (const std::exception& e) {
        health << QString::fromStdString(e.what());
        slice = {};
        slice.set = k_;
        slice.fromMs = fromMs;
        slice.toMs = toMs;
        slice.gaps.push_back({slice.fromMs, toMs});
    }
    Show(std::move(slice), range, health, false);
}

void HistoryWindow::ShowHeld()
{
    const int64_t toMs = now_();
    const lunvestra::HistoryRange range = Range();
    const int64_t reach = latest_ ? std::max(toMs, latest_()) : toMs;
    lunvestra::HistorySlice held = staged_->Held(k_, toMs - lunvestra::RangeMs(range), reach);
    held.toMs = toMs;
    Show(std::move(held), range, HealthTexts(), true);
}

void HistoryWindow::Answer(uint64_t asked, lunvestra::HistoryRange range, int64_t fromMs,
                           int64_t reachMs, int64_t toMs,
                           std::optional<lunvestra::StoreAnswer> answer)
{
    answered_ = asked;
    heldLater_->stop();
    overdue_->stop();
    lunvestra::HistorySlice slice = staged_->Join(k_, fromMs, reachMs, std::move(answer));
    slice.toMs = toMs;
    // Asked after the answer was joined, the health tells of that read too.
    Show(std::move(slice), range, HealthTexts(), false);
}

QStringList HistoryWindow::HealthTexts() const
{
    QStringList health;
    const lunvestra::StoreHealth kept = source_.Health();
    if (!kept.kept) {
        health << QString::fromStdString(kept.reason);
    }
    if (!kept.notice.empty()) {
        health << QString::fromStdString(kept.notice);
    }
    return health;
}

void HistoryWindow::Show(lunvestra::HistorySlice slice, lunvestra::HistoryRange range,
                         const QStringList& health, bool reading)
{
    // Nothing new since the last read: the range has only moved on by the time since then, and
    // nothing is drawn again.
    Shown shown = ShownOf(slice, range, health.join(QLatin1Char('\n')));
    shown.reading = reading;
    status_->setVisible(reading);
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    health_->setText(shown.health);
    health_->setVisible(!health.isEmpty());
    figures_->setText(FiguresText(slice, range));
    plot_->setAccessibleDescription(figures_->text());
    ShowOutages(slice);
    plot_->Show(std::move(slice));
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
    // The first look is right at once.
    if (stale_) {
        ReadNow();
    }
}

void HistoryWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && stale_ && Showing()) {
        ReadNow();
    }
}
