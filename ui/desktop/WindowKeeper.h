#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <cstdint>
#include <functional>
#include <optional>

class QCloseEvent;
class QMessageBox;
class QWidget;

// Keeps the program's windows reachable and in place under a window manager:
// - every close the program did not ask for itself (Alt+F4, a taskbar, a compositor's close,
//   which Qt's Wayland plugin delivers like a program's own) while monitoring hides the main
//   window into the tray, or is refused without one, and a box then says why; otherwise it
//   ends the program as Exit;
//   the program's own ends (Exit, a signal, the session's end) mark themselves with Ending();
// - without a tray, a window minimised while a dialog is open comes back at once, since the
//   modal dialog would leave nothing to click;
// - the main window's frame is centred once the window manager has framed it, on screen.
class WindowKeeper : public QObject {
    Q_OBJECT

public:
    WindowKeeper(QWidget* main, std::function<bool()> monitoring, std::function<bool()> inTray,
                 QObject* parent = nullptr);

    void Watch(QWidget* window);

    // Shows every window of the program (the main window and an open dialog) unminimised and
    // raises them, the dialog on top. `activationToken` is what the desktop handed the
    // requester to bring a window forward: on X11 a startup notification id, whose time
    // lets the window manager's focus-stealing prevention see a fresh request and whose
    // launch feedback ends here. Qt 6.4 offers no way to hand a Wayland client's
    // xdg-activation token to the compositor, which grants an activation only to a program
    // that has the focus, nor can a Wayland client undo a minimise: there a window that is not
    // in front is mapped anew instead.
    void RestoreAll(const QString& activationToken = QString());
    // Whether the window the user should see (an open dialog, else the main window) is shown
    // and active.
    bool InFront() const;

    // The main window's close handler: returns true when it kept the window open (hidden into
    // the tray or refused), false when the close goes on.
    bool HandleClose(QCloseEvent* event);

    // Monitoring stopped: what a refused close said no longer holds.
    void Stopped();

    // The program itself is ending: every close from now on goes through. A quit of the
    // application (the session manager's end of the session among them) marks itself.
    void Ending() { ending_ = true; }
    bool IsEnding() const { return ending_; }

    // Centres the main window's frame on its screen, kept inside the available area.
    void Centre();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect AvailableArea(qreal scale) const;
    static QRect Placed(QRect frame, const QRect& area);
    std::optional<QRect> X11Frame() const;
    void AskX11ToActivate(QWidget* window, const QString& startupId) const;
    // The window the X11 window manager holds active, when it says.
    std::optional<uint32_t> X11ActiveWindow() const;
    void CentreWhenFramed();
    void SayWhyRefused();

    QWidget* main_;
    std::function<bool()> monitoring_;
    std::function<bool()> inTray_;
    QList<QPointer<QWidget>> watched_;
    QPointer<QMessageBox> refusal_;
    bool ending_ = false;
    bool centredFramed_ = false;
    int framingChecks_ = 0;
    int placedChecks_ = 0;
};
