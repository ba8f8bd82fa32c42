#pragma once

#include <QObject>

class QWidget;

// Wayland compositors that maximise a window insist that it takes the size they give it: a
// fixed-size window that commits its own size ends the connection, and with it the program.
// Qt's own title bar offers maximise whatever the window's flags say, so on Wayland every
// fixed-size window of the program lets go of its size while it is maximised and takes its
// fixed size back once the compositor has resized it for the restored state. X11 and
// unmaximised windows keep their fixed size.
class MaximisedRoom : public QObject {
    Q_OBJECT

public:
    // Watches every top-level widget of the application from now on; does nothing off Wayland.
    explicit MaximisedRoom(QObject* parent = nullptr);

    // Whether the window has the size it chooses itself: not maximised or full screen, nor
    // on its way back from there before the compositor has resized it.
    static bool Settled(const QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
