#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The lamp in the desktop's tray: the worst state in colour, a summary as its tooltip, a click
// to bring the program forward and a menu with the main menu's own run-control actions.
// It is always asked to show: Qt embeds it as soon as an X11 tray exists, also one that
// appears later; a D-Bus tray host is looked for only at start-up.
class TrayLamp : public QObject {
    Q_OBJECT

public:
    // `actions` are the main menu's own; they are in the lamp's menu only while `lock` (the
    // main menu's drop-down that holds them) is enabled, so that a dialog locks both alike.
    TrayLamp(const QList<QAction*>& actions, QAction* lock, QObject* parent = nullptr);
    ~TrayLamp() override;

    // Whether a tray shows the lamp now.
    bool InTray() const;
    void Show(const QColor& colour, const QString& toolTip);

    QColor Colour() const { return colour_; }
    QString ToolTip() const;
    QMenu* Menu() const { return menu_; }
    QAction* ShowAction() const { return show_; }
    QSystemTrayIcon* Icon() const { return icon_; }

signals:
    void Clicked();
    void ShowRequested();

private:
    void FollowLock();

    QSystemTrayIcon* icon_;
    QMenu* menu_;
    QAction* show_;
    QAction* lock_;
    QList<QAction*> actions_;
    QColor colour_;
};
