#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;

// The lamp in the desktop's tray: the worst state in colour, a summary as its tooltip, a click
// to bring the program forward and a menu with the main menu's own run-control actions.
// With a session bus it is a StatusNotifierItem, registered with every StatusNotifierWatcher
// that appears, so a panel that starts late or restarts gets it again. On X11, whenever no
// StatusNotifierItem host shows it, it is an XEmbed icon, which Qt embeds as soon as an X11
// tray exists, also one that appears later.
class TrayLamp : public QObject {
    Q_OBJECT

public:
    // `actions` are the main menu's own; they are in the lamp's menu only while `lock` (the
    // main menu's drop-down that holds them) is enabled, so that a dialog locks both alike.
    TrayLamp(const QList<QAction*>& actions, QAction* lock, QObject* parent = nullptr);
    ~TrayLamp() override;

    // Whether a tray shows the lamp now.
    bool InTray() const;
    // `attention`: a set is down, which a StatusNotifierItem host may make stand out.
    void Show(const QColor& colour, const QString& toolTip, bool attention = false);

    QColor Colour() const { return colour_; }
    QString ToolTip() const { return tip_; }
    QMenu* Menu() const { return menu_; }
    QAction* ShowAction() const { return show_; }
    // "Mute alerts for 1 hour", or "Unmute alerts" while muted: in the menu whatever the lock.
    QAction* MuteAction() const { return mute_; }
    void SetMuted(bool muted);
    // The XEmbed icon while there is one.
    QSystemTrayIcon* Icon() const { return icon_; }

signals:
    // A click on the lamp, with the activation token the tray handed over for it (Wayland),
    // if any.
    void Clicked(const QString& activationToken);
    void ShowRequested();
    void MuteToggled();

private:
    void FollowLock();
    void FollowTray();
    void ShowOnItem();
    void MenuChanged();

    QSystemTrayIcon* icon_ = nullptr;
    StatusNotifierItem* item_ = nullptr;
    QMenu* menu_;
    QAction* show_;
    QAction* mute_;
    QAction* lock_;
    QList<QAction*> actions_;
    QColor colour_;
    QString toolTip_;
    QString tip_;
    bool attention_ = false;
    bool menuChangePending_ = false;
};
