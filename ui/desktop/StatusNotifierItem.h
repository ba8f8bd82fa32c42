#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QDBusMessage;
class QDBusServiceWatcher;
class QMenu;
class StatusNotifierItemAdaptor;
class StatusNotifierMenu;

// The lamp as a StatusNotifierItem on the session bus, the tray of KDE Plasma, GNOME's
// AppIndicator extension, XFCE, LXQt and the Wayland panels. It registers with the desktop's
// StatusNotifierWatcher whenever one appears, is replaced or tells of a new host, so a panel
// that starts after the program or restarts gets the lamp again. (Qt's own D-Bus tray looks
// for a watcher only once, when its first tray icon is made.) Its menu, `menu`, is exported
// as com.canonical.dbusmenu. Only made when a session bus exists.
class StatusNotifierItem : public QObject {
    Q_OBJECT

public:
    StatusNotifierItem(QDBusConnection bus, QMenu* menu, QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a watcher took the item and a host shows it.
    bool InTray() const { return registered_ && hostShown_; }
    // Whether the first look for a watcher has been answered.
    bool Known() const { return known_; }

    // The lamp's colour, the tooltip's title and body, and whether it needs attention.
    void Show(const QColor& colour, const QString& title, const QString& body, bool attention);

    // What the bus reads.
    QString Status() const;
    QString ToolTipTitle() const { return title_; }
    QString ToolTipBody() const { return body_; }
    const QColor& Colour() const { return colour_; }
    // The menu's layout changed: hosts are told to read it again.
    void MenuChanged();

signals:
    // Whether the lamp is in a tray changed, or became known.
    void InTrayChanged();
    // The host's primary action (a click), and the activation token a host handed over for
    // it, if any.
    void Activated(const QString& activationToken);
    void ContextMenuAsked(const QPoint& where);

private slots:
    void Register();
    void AskHost();

private:
    friend class StatusNotifierItemAdaptor;
    void WatcherOwnerChanged(const QString& owner);
    void CallWatcher(const QDBusMessage& call, std::function<void(const QDBusMessage&)> answered);
    void SetState(bool registered, bool hostShown);

    QDBusConnection bus_;
    QString service_;
    QDBusServiceWatcher* watcher_ = nullptr;
    StatusNotifierItemAdaptor* adaptor_ = nullptr;
    StatusNotifierMenu* menu_ = nullptr;
    QColor colour_;
    QString title_;
    QString body_;
    bool attention_ = false;
    bool registered_ = false;
    bool hostShown_ = false;
    bool known_ = false;
    QString token_;
    // Answers to an older registration are not this one's.
    quint64 attempt_ = 0;
};
