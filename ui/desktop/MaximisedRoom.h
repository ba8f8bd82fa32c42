#pragma once

#include <QObject>

// Wayland compositors that maximise a window insist that it takes the size they give it: a
// fixed-size window that commits its own size ends the connection, and with it the program.
// Qt's own title bar offers maximise whatever the window's flags say, so on Wayland every
// fixed-size window of the program lets go of its size while it is maximised and takes its
// fixed size back when it is not. X11 and unmaximised windows keep their fixed size.
class MaximisedRoom : public QObject {
    Q_OBJECT

public:
    // Watches every top-level widget of the application from now on; does nothing off Wayland.
    explicit MaximisedRoom(QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
