#include "ui/desktop/TitleBarRoom.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QSize>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace {

// Qt 6's own title bar (its "bradient" decoration) draws the title at 14 pixels in the
// application's font, centred over the window's width, and clips it 5 pixels before its
// three 18-pixel buttons, which stand 5 pixels apart and 8 pixels from the right edge.
constexpr int TitlePixels = 14;
constexpr int ButtonsAndGaps = 8 + 3 * 18 + 2 * 5 + 5;
// Edges of glyphs that reach past their advance.
constexpr int Slack = 6;

// The size the window was designed with, before it was widened.
constexpr char Designed[] = "lunvestraDesignedSize";
// How far its widgets were moved to stay in the middle.
constexpr char Shift[] = "lunvestraTitleBarShift";
// Shown, and not yet painted since.
constexpr char Unpainted[] = "lunvestraUnpainted";

bool QtDrawsTitleBar(const QWidget& window)
{
    // The decoration exists once the window is shown; its margins are the title bar's.
    const QWindow* handle = window.windowHandle();
    return handle && handle->frameMargins().top() > 0;
}

bool IsFixed(const QWidget& window)
{
    return window.minimumSize() == window.maximumSize() &&
           !(window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

}  // namespace

int TitleBarRoom::WidthFor(const QString& title)
{
    QFont drawn = QGuiApplication::font();
    drawn.setPixelSize(TitlePixels);
    const int width = QFontMetrics(drawn).horizontalAdvance(title);
    // The first frame centres by the title's width in the application's font as it stands;
    // the title then lies that much further right.
    const int first = QFontMetrics(QGuiApplication::font()).horizontalAdvance(title);
    const int offset = std::max(0, width - first);
    return width + offset + 2 * (ButtonsAndGaps + Slack);
}

TitleBarRoom::TitleBarRoom(std::function<bool(const QWidget&)> drawsTitleBar, QObject* parent)
    : QObject(parent), drawsTitleBar_(std::move(drawsTitleBar))
{
    if (!drawsTitleBar_ && QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        drawsTitleBar_ = QtDrawsTitleBar;
    }
    if (drawsTitleBar_) {
        qApp->installEventFilter(this);
    }
}

bool TitleBarRoom::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
        case QEvent::ShowToParent:
        case QEvent::WindowTitleChange:
        case QEvent::UpdateRequest:
        case QEvent::Resize:
            break;
        default:
            return false;
    }
    if (!watched->isWidgetType()) {
        return false;
    }
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || !window->isVisible() || window->windowType() == Qt::Popup ||
        window->windowType() == Qt::ToolTip || window->windowType() == Qt::SplashScreen ||
        (window->windowFlags() & Qt::FramelessWindowHint)) {
        return false;
    }
    if (event->type() == QEvent::ShowToParent) {
        window->setProperty(Unpainted, true);
    } else if (event->type() == QEvent::UpdateRequest) {
        // A compositor may settle who draws the title bar only after the window is shown.
        if (!window->property(Unpainted).isValid()) {
            return false;
        }
        window->setProperty(Unpainted, QVariant());
    } else if (event->type() == QEvent::Resize &&
               window->width() >= window->property(WidthProperty).toInt()) {
        // A message box sizes itself anew whenever it is shown or its text changes.
        return false;
    }
    if (IsFixed(*window) && drawsTitleBar_(*window)) {
        Fit(*window);
    }
    return false;
}

void TitleBarRoom::Fit(QWidget& window) const
{
    const QString widest = window.property(WidestTitle).toString();
    const int needed = WidthFor(widest.isEmpty() ? window.windowTitle() : widest);
    if (window.property(WidthProperty).toInt() != needed) {
        window.setProperty(WidthProperty, needed);
    }
    if (window.property(SizedByOwner).toBool()) {
        return;
    }
    if (window.layout()) {
        if (window.width() < needed) {
            window.setFixedSize(needed, window.height());
        }
        return;
    }
    if (!window.property(Designed).isValid()) {
        window.setProperty(Designed, window.size());
    }
    const QSize designed = window.property(Designed).toSize();
    const int width = std::max(designed.width(), needed);
    const int shift = (width - designed.width()) / 2;
    const int moved = window.property(Shift).toInt();
    if (shift != moved) {
        for (QObject* child : window.children()) {
            if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow()) {
                auto* widget = static_cast<QWidget*>(child);
                widget->move(widget->x() + shift - moved, widget->y());
            }
        }
        window.setProperty(Shift, shift);
    }
    if (window.size() != QSize(width, designed.height())) {
        window.setFixedSize(width, designed.height());
    }
}
