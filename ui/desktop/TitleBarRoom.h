#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

// Where the compositor leaves the title bar to the program (weston, GNOME), Qt draws its own:
// it centres the title over the whole width and cuts it where its three buttons begin, so a
// narrow fixed-size window such as About would show "Abo". There every fixed-size window is
// made wide enough for its whole title and the buttons: a window that places its widgets
// itself keeps them as designed, in the middle of the wider window; one with a layout lets
// the layout spread. Where the window manager or compositor draws the title bar (X11, sway),
// and on every other platform, no window changes.
class TitleBarRoom : public QObject {
    Q_OBJECT

public:
    // The width, in pixels, Qt's title bar needs on a window that shows `title`.
    static int WidthFor(const QString& title);

    // A window property: the width its title bar needs wherever Qt draws it, else 0; set on
    // each fixed-size window as it is shown and as its title changes.
    static constexpr char WidthProperty[] = "lunvestraTitleBarWidth";
    // A window property the room leaves the window's size to its owner for (the main window,
    // which sizes itself for its screen and reads WidthProperty).
    static constexpr char SizedByOwner[] = "lunvestraSizedByOwner";
    // A window property naming the widest title the window shows, when that is not always the
    // present one, so that the window keeps one width whichever it shows.
    static constexpr char WidestTitle[] = "lunvestraWidestTitle";

    // Watches every top-level widget of the application from now on; on Wayland only, unless
    // `drawsTitleBar` says for a shown window whether Qt draws its title bar.
    explicit TitleBarRoom(std::function<bool(const QWidget&)> drawsTitleBar = {},
                          QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Fit(QWidget& window) const;

    std::function<bool(const QWidget&)> drawsTitleBar_;
};
