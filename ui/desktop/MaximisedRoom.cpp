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
constexpr char Watched[] = "lunvestraMaximisedRoom";

void Follow(QWidget& window, Qt::WindowStates states)
{
    const QVariant fixed = window.property(FixedSize);
    if (states & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
        if (!fixed.isValid() && window.minimumSize() == window.maximumSize()) {
            window.setProperty(FixedSize, window.minimumSize());
            window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        }
    } else if (fixed.isValid()) {
        window.setProperty(FixedSize, QVariant());
        window.setFixedSize(fixed.toSize());
    }
}

}  // namespace

MaximisedRoom::MaximisedRoom(QObject* parent) : QObject(parent)
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        qApp->installEventFilter(this);
    }
}

bool MaximisedRoom::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show || !watched->isWidgetType()) {
        return false;
    }
    auto* widget = static_cast<QWidget*>(watched);
    QWindow* handle = widget->windowHandle();
    if (!widget->isWindow() || !handle || handle->property(Watched).isValid()) {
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
