#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <optional>

class QCloseEvent;
class QWidget;

// Keeps the program's windows reachable and in place under a window manager:
// - a close from outside the program (Alt+F4, a taskbar) while monitoring hides the main
//   window into the tray, or is refused without one; otherwise it ends the program as Exit;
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
    // raises them, the dialog on top.
    void RestoreAll();

    // The main window's close handler: returns true when it kept the window open (hidden into
    // the tray or refused), false when the close goes on.
    bool HandleClose(QCloseEvent* event);

    // Centres the main window's frame on its screen, kept inside the available area.
    void Centre();
    bool Centred() const { return centredFramed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect AvailableArea(qreal scale) const;
    static QRect Placed(QRect frame, const QRect& area);
    std::optional<QRect> X11Frame() const;
    void CentreWhenFramed();

    QWidget* main_;
    std::function<bool()> monitoring_;
    std::function<bool()> inTray_;
    QList<QPointer<QWidget>> watched_;
    bool centredFramed_ = false;
    int framingChecks_ = 0;
    int placedChecks_ = 0;
};
