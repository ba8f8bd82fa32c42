/*
 * Sizes the main window to its client area and menu bar, or to the screen's room with scroll bars
 * where they do not fit. Window events and changes of the screen's available area lead to Apply,
 * which measures menu, frame and scroll bar, lets Compute decide, and sets the policies and the
 * fixed size. Follow keeps the connection on the window's present screen.
 */
#include "ui/forms/ScreenFit.h"

#include <QApplication>
#include <QDynamicPropertyChangeEvent>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QWindow>

#include <algorithm>

#include "ui/desktop/MaximisedRoom.h"
#include "ui/desktop/TitleBarRoom.h"

ScreenFit::Fit ScreenFit::Compute(QSize client, int menuHeight, QSize room, int bar)
{
    const int width = client.width();
    const int height = client.height() + menuHeight;
    if (width <= room.width() && height <= room.height()) {
        return {QSize(width, height), false, false};
    }
    bool vertical = height > room.height();
    // A vertical bar takes width: 390 wide in a room of 400 needs a horizontal bar too once a bar
    // of 16 stands beside it.
    const bool horizontal = width + (vertical ? bar : 0) > room.width();
    // If vertical is still false here, the width was what did not fit, so a horizontal bar is
    // certain and its height counts: 390 high plus 16 exceeds 400.
    vertical = vertical || height + bar > room.height();
    return {QSize(std::min(width + (vertical ? bar : 0), room.width()),
                  std::min(height + (horizontal ? bar : 0), room.height())),
            vertical, horizontal};
}

ScreenFit::ScreenFit(QMainWindow& window, QScrollArea& scroll, QWidget& client)
    : QObject(&window), window_(window), scroll_(scroll), client_(client)
{
    // A frame would take pixels from the viewport, which Compute does not count.
    scroll_.setFrameShape(QFrame::NoFrame);
    scroll_.setWidgetResizable(false);
    // Only a maximised window is larger than its rows: they stay in its middle.
    scroll_.setAlignment(Qt::AlignCenter);
    // The scroll area takes ownership of the client widget here.
    scroll_.setWidget(&client_);
    window_.setProperty(TitleBarRoom::SizedByOwner, true);
    window_.installEventFilter(this);
    // A row reached from the keyboard scrolls into sight.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && client_.isAncestorOf(now)) {
            scroll_.ensureWidgetVisible(now, 0, 0);
        }
    });
}

void ScreenFit::Follow(QScreen* screen)
{
    if (screen == screen_) {
        return;
    }
    if (screen_) {
        // Dropping the old screen's connection keeps its later changes from resizing a window that
        // has left it.
        disconnect(screen_, nullptr, this, nullptr);
    }
    screen_ = screen;
    if (screen_) {
        connect(screen_, &QScreen::availableGeometryChanged, this, &ScreenFit::Apply);
    }
}

void ScreenFit::Apply()
{
    // Maximised, the compositor sets the size; the rows scroll where it is too small.
    if (!MaximisedRoom::Settled(window_)) {
        // The fixed-size path below leaves the bars always on or off, so they are handed back to
        // Qt here.
        scroll_.setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        scroll_.setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        return;
    }
    QScreen* screen = window_.screen();
    Follow(screen);
    const int width = client_.width();
    const int menu = window_.menuBar()->heightForWidth(width);
    const int menuHeight = menu > 0 ? menu : window_.menuBar()->sizeHint().height();
    // With no screen the room is Qt's largest widget size, so the window gets its full size.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (screen) {
        // The frame is known once the window manager has framed the window; until then the
        // next move tells it.
        const QSize frame = window_.frameGeometry().size() - window_.geometry().size();
        room = screen->availableGeometry().size() - frame;
    }
    const int bar = window_.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &scroll_);
    Fit fit = Compute(client_.size(), menuHeight, room, bar);
    // Where Qt draws the title bar, the title needs its room; the rows stay in the middle.
    const int title = window_.property(TitleBarRoom::WidthProperty).toInt();
    // Widened after Compute, so the scroll bar choice stands; a title wider than the room is cut
    // to the room.
    if (title > fit.window.width()) {
        fit.window.setWidth(std::min(title, room.width()));
    }
    // The size already counts the bars, so Qt is not left to decide on them again.
    scroll_.setVerticalScrollBarPolicy(fit.vertical ? Qt::ScrollBarAlwaysOn
                                                    : Qt::ScrollBarAlwaysOff);
    scroll_.setHorizontalScrollBarPolicy(fit.horizontal ? Qt::ScrollBarAlwaysOn
                                                        : Qt::ScrollBarAlwaysOff);
    // A fixed size is an equal minimum and maximum, so both are compared; an unchanged size is not
    // set again on every move.
    if (window_.minimumSize() != fit.window || window_.maximumSize() != fit.window) {
        window_.setFixedSize(fit.window);
    }
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &window_) {
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::ScreenChangeInternal:
                Apply();
                break;
            case QEvent::DynamicPropertyChange:
                if (static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() ==
                    TitleBarRoom::WidthProperty) {
                    Apply();
                }
                break;
            default:
                break;
        }
    }
    // The filter only observes: the window still handles its events itself.
    return false;
}
