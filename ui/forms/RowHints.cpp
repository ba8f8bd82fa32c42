/*
 * Turns the events of the watched rows into tooltips, focus moves, a shared context menu and calls
 * to open a row's History. Watch installs the event filter and records the row's number;
 * eventFilter looks that number up and passes it to the tip or open callback. Showing a tooltip
 * also stores its row, place, text and start time, which Follow later uses to replace the text in
 * place. RowToolTip builds such a text separately, from the row's latest sample and its runs.
 */
#include "ui/forms/RowHints.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <QWidget>

#include <algorithm>

#include "monitor/History.h"
#include "monitor/Transitions.h"
#include "ui/common/ClockText.h"
#include "ui/common/PlainText.h"

namespace {

// Left and Right step by this much: from row 5, Right leads to row 35.
constexpr int ColumnRows = 30;

// How long Qt keeps a tooltip of this text up when the pointer rests.
int TipMs(const QString& text)
{
    // Ten seconds up to 100 characters, then 40 ms for each further one: 150 characters stay 12000
    // ms. The maximum keeps a short text from getting less than ten seconds.
    return 10000 + 40 * std::max<int>(0, static_cast<int>(text.size()) - 100);
}

}  // namespace

RowHints::RowHints(Tip tip, Open open, QObject* parent)
    : QObject(parent), tip_(std::move(tip)), open_(std::move(open)), menu_(new QMenu)
{
    history_ = menu_->addAction(QStringLiteral("History"));
    connect(history_, &QAction::triggered, this, [this] {
        // 0 means that no row has asked for the menu yet, so rows must be numbered from 1.
        if (menuRow_ != 0) {
            open_(menuRow_);
        }
    });
}

RowHints::~RowHints()
{
    // The menu was made without a parent, so it is deleted here, and its action with it.
    delete menu_;
}

void RowHints::Watch(QWidget* row, int k)
{
    rows_.insert(row, k);
    byNumber_.insert(k, row);
    row->installEventFilter(this);
}

void RowHints::Follow()
{
    // Up, and still the one this shows: the pointer went to no other widget's tooltip.
    if (tipRow_ == 0 || !QToolTip::isVisible() || QToolTip::text() != tipText_) {
        tipRow_ = 0;
        return;
    }
    const QString text = PlainTip(tip_(tipRow_));
    // A tooltip allowed 12000 ms and shown 5000 ms ago gets 7000 more. The start time and the
    // allowance stay as they were, so repeated updates cannot prolong it.
    const qint64 left = tipMs_ - tipShown_.elapsed();
    if (text == tipText_ || left <= 0) {
        return;
    }
    tipText_ = text;
    QToolTip::showText(tipAt_, tipText_, byNumber_.value(tipRow_), QRect(), static_cast<int>(left));
}

void RowHints::FocusRow(int k)
{
    // An unknown number gives null, so Up from the first row does nothing. A row with no focus
    // policy, as in a column outside the window's width, is passed over too.
    QWidget* row = byNumber_.value(k);
    if (row && row->focusPolicy() != Qt::NoFocus) {
        // Moved by the keyboard: the row shows its focus from now on, as after Tab.
        row->window()->setAttribute(Qt::WA_KeyboardFocusChange);
        row->setFocus(Qt::TabFocusReason);
    }
}

// True means the key is used up, even at an edge where the focus stays put; other keys go on to
// the row.
bool RowHints::Key(int k, int key)
{
    switch (key) {
        case Qt::Key_Up:
            FocusRow(k - 1);
            return true;
        case Qt::Key_Down:
            FocusRow(k + 1);
            return true;
        case Qt::Key_Left:
            FocusRow(k - ColumnRows);
            return true;
        case Qt::Key_Right:
            FocusRow(k + ColumnRows);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            open_(k);
            return true;
        default:
            return false;
    }
}

bool RowHints::eventFilter(QObject* watched, QEvent* event)
{
    const auto row = rows_.constFind(watched);
    if (row == rows_.constEnd()) {
        return false;
    }
    if (event->type() == QEvent::ToolTip) {
        tipRow_ = row.value();
        tipAt_ = static_cast<QHelpEvent*>(event)->globalPos();
        tipText_ = PlainTip(tip_(tipRow_));
        tipMs_ = TipMs(tipText_);
        tipShown_.start();
        QToolTip::showText(tipAt_, tipText_, static_cast<QWidget*>(watched), QRect(), tipMs_);
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
            // The desktops' other key for the context menu, which Qt leaves to the program;
            // the menu opens where the Menu key opens it, at the row's middle.
            auto* w = static_cast<QWidget*>(watched);
            const QPoint at = w->rect().center();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, w->mapToGlobal(at));
            // Sent synchronously, this comes back through the filter as a ContextMenu event, which
            // notes the row and opens the menu.
            QCoreApplication::sendEvent(w, &menu);
            return true;
        }
        // Arrows and Enter on the numeric pad carry KeypadModifier, so it is allowed; with Ctrl or
        // Alt the key goes on to the row.
        return key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier
                   ? Key(row.value(), key->key())
                   : false;
    }
    if (event->type() == QEvent::ContextMenu) {
        // Set before the popup, which returns at once: the action fires later and reads the row
        // from here.
        menuRow_ = row.value();
        menu_->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        open_(row.value());
        return true;
    }
    return false;
}

QString RowToolTip(int k, const QString& caption, const QString& address, const QString& probed,
                   const lunvestra::CycleHistory& history, const QString& notProbed)
{
    QStringList lines{QStringLiteral("%1: %2").arg(k).arg(caption)};
    // Without this return, Size() - 1 below would not be a valid index.
    if (history.Size() == 0) {
        return lines.front();
    }
    // Both arguments go in with one call, so a percent sign in the address is not taken for a
    // place marker.
    lines << (probed.isEmpty() ? address : QStringLiteral("%1 (%2)").arg(address, probed));
    const lunvestra::CycleSample latest = history.Sample(k, history.Size() - 1);
    switch (latest.state) {
        case lunvestra::ssUp:
            // Microseconds become milliseconds with three decimals: 1234 reads "1.234 ms".
            lines << QStringLiteral("answered in %1 ms at %2")
                         .arg(QString::number(latest.rttUs / 1000.0, 'f', 3),
                              WallClockText(latest.wallMs));
            break;
        case lunvestra::ssNoReply: {
            const lunvestra::Run run = history.FailingRun(k);
            lines << QStringLiteral("no reply since %1 (%2 %3)")
                         .arg(WallClockText(run.sinceMs))
                         .arg(run.cycles)
                         .arg(run.cycles == 1 ? QStringLiteral("cycle") : QStringLiteral("cycles"));
            if (latest.sendError != 0) {
                lines << QString::fromStdString(lunvestra::UnsentText(latest.sendError));
            }
            break;
        }
        case lunvestra::ssUnresolved:
            lines << QStringLiteral("does not resolve since %1")
                         .arg(WallClockText(history.UnresolvedRun(k).sinceMs));
            break;
        case lunvestra::ssDisabled:
            lines << QStringLiteral("disabled");
            break;
        default:
            lines << QStringLiteral("could not be probed at %1").arg(WallClockText(latest.wallMs));
            if (!notProbed.isEmpty()) {
                lines << notProbed;
            }
    }
    return lines.join(QLatin1Char('\n'));
}
