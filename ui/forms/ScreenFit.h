#pragma once

#include <QObject>
#include <QSize>

class QMainWindow;
class QScreen;
class QScrollArea;
class QWidget;

// The main window's size for the room its screen gives it. Where the fixed-size window fits the
// screen's available area it is exactly that size and nothing scrolls; where it does not (a
// small screen, a large scale), the window shrinks to the room and its client area scrolls.
class ScreenFit : public QObject {
    Q_OBJECT

public:
    // The window's size and scroll bars for a client area of `client` under a menu bar
    // `menuHeight` high, in `room` (the available area less the window's frame), with scroll
    // bars `bar` wide.
    struct Fit {
        QSize window;
        bool vertical = false;
        bool horizontal = false;
        friend bool operator==(const Fit&, const Fit&) = default;
    };
    static Fit Compute(QSize client, int menuHeight, QSize room, int bar);

    // `client` becomes the widget of `scroll`, the window's central widget.
    ScreenFit(QMainWindow& window, QScrollArea& scroll, QWidget& client);

    // Sizes the window for the client area's present size; again whenever the window is shown,
    // moved, framed or its screen or that screen's available area changes.
    void Apply();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Follow(QScreen* screen);

    QMainWindow& window_;
    QScrollArea& scroll_;
    QWidget& client_;
    QScreen* screen_ = nullptr;
};
