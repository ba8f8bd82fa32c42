#include "ui/desktop/MaximisedRoom.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace {

// The fixed size a window had before it was maximised.
constexpr char FixedSize[] = "lunvestraFixedSize";
// Asked to leave the maximised state; the compositor has not resized it yet.
constexpr char Restoring[] = "lunvestraRestoring";
constexpr char Watched[] = "lunvestraMaximisedRoom";
// Mapped anew once to take the compositor's maximised size.
constexpr char Remapped[] = "lunvestraRemapped";

bool Maximised(Qt::WindowStates states)
{
    return states & (Qt::WindowMaximized | Qt::WindowFullScreen);
}

void Follow(QWidget& window, Qt::WindowStates states)
{
    const QVariant fixed = window.property(FixedSize);
    if (Maximised(states)) {
        window.setProperty(Restoring, QVariant());
        if (!fixed.isValid() && window.minimumSize() == window.maximumSize()) {
            window.setProperty(FixedSize, window.minimumSize());
            window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
    } else if (fixed.isValid()) {
        // The title bar's restore changes the state before the compositor answers; until its
        // answer resizes the window, the window must keep the maximised size, since a buffer of
        // any other size is a protocol error that ends the program.
        window.setProperty(Restoring, true);
    }
}

void Settle(QWidget& window)
{
    const QSize fixed = window.property(FixedSize).toSize();
    window.setProperty(Restoring, QVariant());
    window.setProperty(FixedSize, QVariant());
    // Mapped anew, the window may be maximised by the compositor again later; but not when it
    // never got the maximised size, lest a compositor that answers so map it anew endlessly.
    if (window.size() != fixed) {
        window.setProperty(Remapped, QVariant());
    }
    window.setFixedSize(fixed);
}

// The compositor maximised the window itself (weston's Super+Shift+M): its configure was
// applied while the size was still fixed, which clamped the window to it, and the window's next
// frame would be a protocol error that ends the program. No request makes the compositor send
// its size again without a frame in between, so the window is mapped anew, maximised, with
// its size free: the compositor's first configure gives the size before any frame.
void MapAnewIfClamped(QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    // Full screen allows a smaller window, which the compositor centres on black.
    if (!handle || (handle->windowStates() & Qt::WindowFullScreen) ||
        !(handle->windowStates() & Qt::WindowMaximized) || window.property(Remapped).isValid() ||
        window.size() != window.property(FixedSize).toSize()) {
        return;
    }
    window.setProperty(Remapped, true);
    const Qt::WindowStates states = handle->windowStates();
    window.hide();
    window.setWindowState(states);
    window.show();
}

}  // namespace

MaximisedRoom::MaximisedRoom(QObject* parent) : QObject(parent)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qApp->installEventFilter(this);
    }
}

bool MaximisedRoom::Settled(const QWidget& window)
{
    const QWindow* handle = window.windowHandle();
    return !(handle && Maximised(handle->windowStates())) && !window.property(Restoring).isValid();
}

bool MaximisedRoom::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() != QEvent::Show && event->type() != QEvent::Resize &&
         event->type() != QEvent::WindowStateChange) ||
        !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) {
        return false;
    }
    if (event->type() == QEvent::WindowStateChange) {
        // The compositor's own word on the state, sent once its configure is acknowledged.
        const QWindow* handle = widget->windowHandle();
        if (!event->spontaneous() || !handle || !widget->property(FixedSize).isValid()) {
            return false;
        }
        if (!Maximised(handle->windowStates())) {
            if (widget->property(Restoring).isValid()) {
                Settle(*widget);
            }
        } else if (!widget->property(Remapped).isValid()) {
            // The configure's size, if it brings one, is applied after its state.
            QMetaObject::invokeMethod(
                this,
                [window = QPointer<QWidget>(widget)] {
                    if (window) {
                        MapAnewIfClamped(*window);
                    }
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    if (event->type() == QEvent::Resize) {
        // The compositor's answer to the restore: the size is the window's own again.
        if (widget->property(Restoring).isValid() && widget->windowHandle() &&
            !Maximised(widget->windowHandle()->windowStates())) {
            Settle(*widget);
        }
        return false;
    }
    QWindow* handle = widget->windowHandle();
    if (!handle || handle->property(Watched).isValid()) {
        return false;
    }
    handle->setProperty(Watched, true);
    // The title bar asks the window itself, before the compositor's answer: the size has to be
    // free by the time that answer is applied, which clamps to the window's bounds.
    connect(handle, &QWindow::windowStateChanged, this,
            [window = QPointer<QWidget>(widget)](Qt::WindowState) {
                if (window) {
                    Follow(*window, window->windowHandle()->windowStates());
                }
            });
    return false;
}
