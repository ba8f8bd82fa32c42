#include "ui/WindowKeeper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// How long the window manager gets to frame a new window: 40 checks 25 ms apart.
constexpr int FramingChecks = 40;
constexpr int FramingCheckMs = 25;

bool Minimised(const QWidget* w)
{
    return w->windowState() & Qt::WindowMinimized;
}

}  // namespace

WindowKeeper::WindowKeeper(QWidget* main, std::function<bool()> monitoring,
                           std::function<bool()> inTray, QObject* parent)
    : QObject(parent), main_(main), monitoring_(std::move(monitoring)), inTray_(std::move(inTray))
{
    Watch(main_);
}

void WindowKeeper::Watch(QWidget* window)
{
    window->installEventFilter(this);
    watched_ << window;
}

bool WindowKeeper::HandleClose(QCloseEvent* event)
{
    // Exit and the program's own closing (the session ending, quit) are not spontaneous;
    // only a close from the window manager is held back while monitoring runs.
    if (!event->spontaneous() || !monitoring_()) {
        return false;
    }
    event->ignore();
    if (inTray_()) {
        main_->hide();
    }
    return true;
}

void WindowKeeper::RestoreAll()
{
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* w : watched_) {
        if (!w || (w != main_ && w != modal && !w->isVisible())) {
            continue;
        }
        if (Minimised(w) || !w->isVisible()) {
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
            w->show();
        }
    }
    main_->raise();
    main_->activateWindow();
    if (modal) {
        modal->raise();
        modal->activateWindow();
    }
}

void WindowKeeper::Centre()
{
    QScreen* screen = main_->screen() ? main_->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect frame = main_->frameGeometry();
    frame.moveCenter(area.center());
    // A window larger than the screen keeps its top-left corner (title bar, menu) on it.
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    main_->move(frame.topLeft());
}

void WindowKeeper::CentreWhenFramed()
{
    if (centredFramed_ || !main_->isVisible()) {
        return;
    }
    if (main_->frameGeometry() != main_->geometry()) {
        centredFramed_ = true;
        Centre();
        return;
    }
    if (++framingChecks_ < FramingChecks) {
        QTimer::singleShot(FramingCheckMs, this, &WindowKeeper::CentreWhenFramed);
    }
}

bool WindowKeeper::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) {
        return false;
    }
    switch (event->type()) {
        case QEvent::Show:
            if (w == main_ && !centredFramed_ && framingChecks_ == 0) {
                Centre();
                QTimer::singleShot(0, this, &WindowKeeper::CentreWhenFramed);
            }
            break;
        case QEvent::WindowStateChange:
            if (Minimised(w) && !inTray_() && QApplication::activeModalWidget()) {
                QTimer::singleShot(0, this, &WindowKeeper::RestoreAll);
            }
            break;
        default:
            break;
    }
    return false;
}
