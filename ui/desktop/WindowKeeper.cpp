#include "ui/desktop/WindowKeeper.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <qguiapplication_platform.h>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// How long the window manager gets to frame and place a new window: 120 checks 25 ms apart.
constexpr int FramingChecks = 120;
constexpr int FramingCheckMs = 25;
// Checks the frame must stand in place before it counts as placed.
constexpr int SettledChecks = 10;

class QuitMarker : public QObject {
public:
    QuitMarker(std::function<void()> mark, QObject* parent)
        : QObject(parent), mark_(std::move(mark))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Quit && watched == qApp) {
            mark_();
        }
        return false;
    }

private:
    std::function<void()> mark_;
};

bool Minimised(const QWidget* w)
{
    return w->windowState() & Qt::WindowMinimized;
}

bool OnWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

WindowKeeper::WindowKeeper(QWidget* main, std::function<bool()> monitoring,
                           std::function<bool()> inTray, QObject* parent)
    : QObject(parent), main_(main), monitoring_(std::move(monitoring)), inTray_(std::move(inTray))
{
    Watch(main_);
    // QCoreApplication::quit() and the session manager's "die" both arrive as a Quit event,
    // which then asks every window to close. A filter on the application sees every event of
    // every object, so it is a small one of its own.
    qApp->installEventFilter(new QuitMarker([this] { Ending(); }, this));
}

void WindowKeeper::Watch(QWidget* window)
{
    window->installEventFilter(this);
    watched_ << window;
}

bool WindowKeeper::HandleClose(QCloseEvent* event)
{
    // Whether a close is spontaneous tells nothing of who asked: Qt's Wayland plugin turns the
    // compositor's close into QWindow::close(), just as the program's own close() is.
    if (ending_ || !monitoring_()) {
        return false;
    }
    event->ignore();
    if (inTray_()) {
        main_->hide();
    } else {
        SayWhyRefused();
    }
    return true;
}

// Without it the close does nothing a user can see. The box keeps no loop of its own and
// blocks no window, so the cycles go on and Stop can be chosen while it is up; a screen
// reader meets it as an alert, announced when it is shown, so each refused close shows it
// anew (one box, never a pile of them).
void WindowKeeper::SayWhyRefused()
{
    if (!refusal_) {
        refusal_ = new QMessageBox(
            QMessageBox::Information, QStringLiteral("Lunvestra"),
            QStringLiteral("Lunvestra is monitoring, so its window stays open. Choose Stop in "
                           "the Application menu first, then close the window."),
            QMessageBox::Ok, main_);
        refusal_->setTextFormat(Qt::PlainText);
        refusal_->setWindowModality(Qt::NonModal);
    }
    refusal_->hide();
    refusal_->show();
    refusal_->raise();
    refusal_->activateWindow();
}

void WindowKeeper::Stopped()
{
    if (refusal_) {
        refusal_->hide();
    }
}

void WindowKeeper::RestoreAll(const QString& activationToken)
{
    QWidget* modal = QApplication::activeModalWidget();
    QList<QWidget*> restore;  // the main window first, as it was watched first
    for (QWidget* w : watched_) {
        if (w && (w == main_ || w == modal || w->isVisible())) {
            restore << w;
        }
    }
    // xdg-shell offers no way back from minimised, and a compositor's configure after the
    // minimise may even clear the state Qt keeps: Qt's "normal" then hides a window the user
    // cannot see, and a compositor grants an activation only to a program that has the focus.
    // What every compositor shows, and focuses as a new window, is a window mapped anew: so on
    // Wayland a window not in front is hidden (its dialog first) and shown again.
    if (OnWayland() && !InFront()) {
        for (auto w = restore.crbegin(); w != restore.crend(); ++w) {
            if ((*w)->isVisible()) {
                (*w)->hide();
            }
        }
    }
    for (QWidget* w : restore) {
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
    if (!activationToken.isEmpty()) {
        AskX11ToActivate(modal ? modal : main_, activationToken);
    }
}

bool WindowKeeper::InFront() const
{
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* front = modal ? modal : main_;
    if (!front->isVisible() || Minimised(front)) {
        return false;
    }
    // The window manager's word: Qt may keep its focus on the tray icon's window after a
    // click on it, while the window manager has activated the main window since.
    if (const std::optional<uint32_t> active = X11ActiveWindow()) {
        return *active == static_cast<uint32_t>(front->winId());
    }
    return front->isActiveWindow();
}

namespace {

// The X server's connection Qt holds; nullptr on any other platform.
xcb_connection_t* X11Connection()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return nullptr;
    }
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return atom ? atom->atom : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace

std::optional<uint32_t> WindowKeeper::X11ActiveWindow() const
{
    xcb_connection_t* c = X11Connection();
    const xcb_setup_t* setup = c ? xcb_get_setup(c) : nullptr;
    const xcb_atom_t atom = setup ? Atom(c, "_NET_ACTIVE_WINDOW") : xcb_atom_t{XCB_ATOM_NONE};
    if (atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, atom, XCB_ATOM_WINDOW, 0, 1),
                               nullptr),
        &std::free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) {
        return std::nullopt;
    }
    return *static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
}

// What Qt's activation leaves out on X11: the time of the launch that asked (the "_TIME"
// part of a startup notification id), without which a window manager that prevents focus
// stealing compares the request with the program's last input, and the "remove" message that
// ends the launcher's busy feedback for the startup id.
void WindowKeeper::AskX11ToActivate(QWidget* window, const QString& startupId) const
{
    xcb_connection_t* c = window->windowHandle() ? X11Connection() : nullptr;
    const xcb_setup_t* setup = c ? xcb_get_setup(c) : nullptr;
    if (!setup) {
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    const auto w = static_cast<xcb_window_t>(window->winId());

    const qsizetype at = startupId.lastIndexOf(QLatin1String("_TIME"));
    bool timed = false;
    const uint32_t time = at < 0 ? 0 : startupId.mid(at + 5).toUInt(&timed);
    if (timed) {
        xcb_client_message_event_t active{};
        active.response_type = XCB_CLIENT_MESSAGE;
        active.format = 32;
        active.window = w;
        active.type = Atom(c, "_NET_ACTIVE_WINDOW");
        active.data.data32[0] = 1;  // a request from an application
        active.data.data32[1] = time;
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&active));
    }

    // The message is sent in pieces of 20 bytes, its terminating NUL included.
    QByteArray message = "remove: ID=\"";
    for (const char ch : startupId.toLatin1()) {
        if (ch == '"' || ch == '\\') {
            message += '\\';
        }
        message += ch;
    }
    message += "\"";
    message += '\0';
    const xcb_atom_t begin = Atom(c, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(c, "_NET_STARTUP_INFO");
    for (qsizetype offset = 0; offset < message.size(); offset += 20) {
        xcb_client_message_event_t piece{};
        piece.response_type = XCB_CLIENT_MESSAGE;
        piece.format = 8;
        piece.window = w;
        piece.type = offset == 0 ? begin : more;
        std::memcpy(piece.data.data8, message.constData() + offset,
                    static_cast<size_t>(std::min<qsizetype>(20, message.size() - offset)));
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&piece));
    }
    xcb_flush(c);
}

QRect WindowKeeper::AvailableArea(qreal scale) const
{
    QScreen* screen = main_->screen() ? main_->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return {};
    }
    const QRect area = screen->availableGeometry();
    return QRect(QPoint(qRound(area.x() * scale), qRound(area.y() * scale)),
                 QSize(qRound(area.width() * scale), qRound(area.height() * scale)));
}

// `frame` centred in `area`; a frame larger than the area keeps its top-left corner (title
// bar, menu) in it.
QRect WindowKeeper::Placed(QRect frame, const QRect& area)
{
    if (area.isEmpty()) {
        return frame;
    }
    frame.moveLeft(area.left() + (area.width() - frame.width()) / 2);
    frame.moveTop(area.top() + (area.height() - frame.height()) / 2);
    frame.moveLeft(std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())));
    frame.moveTop(std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height())));
    return frame;
}

void WindowKeeper::Centre()
{
    main_->move(Placed(main_->frameGeometry(), AvailableArea(1.0)).topLeft());
}

// The frame as the X server has it, in device pixels, once the window manager has framed the
// window (_NET_FRAME_EXTENTS); Qt may not learn the frame's size at all, and a move it makes
// without knowing it lands the frame off by it.
std::optional<QRect> WindowKeeper::X11Frame() const
{
    xcb_connection_t* c = main_->windowHandle() ? X11Connection() : nullptr;
    if (!c) {
        return std::nullopt;
    }
    const xcb_window_t window = static_cast<xcb_window_t>(main_->winId());
    static const char name[] = "_NET_FRAME_EXTENTS";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> extents(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr),
        &std::free);
    if (!extents || xcb_get_property_value_length(extents.get()) != 16) {
        return std::nullopt;
    }
    const auto* e = static_cast<const uint32_t*>(xcb_get_property_value(extents.get()));
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr), &std::free);
    if (!geometry) {
        return std::nullopt;
    }
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> origin(
        xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr),
        &std::free);
    if (!origin) {
        return std::nullopt;
    }
    const int left = static_cast<int>(e[0]), right = static_cast<int>(e[1]);
    const int top = static_cast<int>(e[2]), bottom = static_cast<int>(e[3]);
    return QRect(origin->dst_x - left, origin->dst_y - top, geometry->width + left + right,
                 geometry->height + top + bottom);
}

// The window manager frames a new window some time after it is mapped, so the frame is moved
// until it has stood where it belongs for a while.
void WindowKeeper::CentreWhenFramed()
{
    if (centredFramed_ || !main_->isVisible()) {
        return;
    }
    if (++framingChecks_ < FramingChecks) {
        QTimer::singleShot(FramingCheckMs, this, &WindowKeeper::CentreWhenFramed);
    } else {
        centredFramed_ = true;
    }
    const qreal dpr = main_->devicePixelRatioF();
    QPoint error;
    if (const std::optional<QRect> frame = X11Frame()) {
        // In device pixels, then rounded to the window's own pixels, which is all a move can
        // ask for.
        const QPoint off = Placed(*frame, AvailableArea(dpr)).topLeft() - frame->topLeft();
        error = QPoint(qRound(off.x() / dpr), qRound(off.y() / dpr));
    } else if (main_->frameGeometry() != main_->geometry()) {
        error = Placed(main_->frameGeometry(), AvailableArea(1.0)).topLeft() -
                main_->frameGeometry().topLeft();
    } else {
        return;  // not framed yet, or never (no window manager)
    }
    if (!error.isNull()) {
        placedChecks_ = 0;
        main_->move(main_->pos() + error);
    } else if (++placedChecks_ >= SettledChecks) {
        centredFramed_ = true;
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
                QTimer::singleShot(0, this, [this] { RestoreAll(); });
            }
            break;
        default:
            break;
    }
    return false;
}
