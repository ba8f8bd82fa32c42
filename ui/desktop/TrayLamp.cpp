#include "ui/desktop/TrayLamp.h"

#include <QAction>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "platform/SessionBus.h"
#include "ui/common/PlainText.h"
#include "ui/desktop/LampIcon.h"
#include "ui/desktop/StatusNotifierItem.h"

namespace {

const QString Name = QStringLiteral("Lunvestra");

}  // namespace

TrayLamp::TrayLamp(const QList<QAction*>& actions, QAction* lock, QObject* parent)
    : QObject(parent), menu_(new QMenu), lock_(lock), actions_(actions)
{
    show_ = new QAction(QStringLiteral("Show Lunvestra"), this);
    connect(show_, &QAction::triggered, this, &TrayLamp::ShowRequested);
    mute_ = new QAction(this);
    SetMuted(false);
    connect(mute_, &QAction::triggered, this, &TrayLamp::MuteToggled);
    connect(mute_, &QAction::changed, this, &TrayLamp::MenuChanged);
    FollowLock();
    connect(lock_, &QAction::changed, this, &TrayLamp::FollowLock);
    for (QAction* action : actions_) {
        connect(action, &QAction::changed, this, &TrayLamp::MenuChanged);
    }

    colour_ = QColor(128, 128, 128);
    toolTip_ = QStringLiteral("Lunvestra: stopped");
    tip_ = PlainTip(toolTip_);
    // Nothing of QtDBus is touched without a session bus: libdbus would start one.
    if (lunvestra::SessionBus().exists) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (bus.isConnected()) {
            item_ = new StatusNotifierItem(bus, menu_, this);
            connect(item_, &StatusNotifierItem::InTrayChanged, this, &TrayLamp::FollowTray);
            connect(item_, &StatusNotifierItem::Activated, this, &TrayLamp::Clicked);
            connect(item_, &StatusNotifierItem::ContextMenuAsked, menu_,
                    [this](const QPoint& where) { menu_->popup(where); });
            ShowOnItem();
        }
    }
    FollowTray();
}

TrayLamp::~TrayLamp()
{
    delete icon_;
    icon_ = nullptr;
    delete item_;
    item_ = nullptr;
    delete menu_;
}

bool TrayLamp::InTray() const
{
    return (item_ && item_->InTray()) ||
           (icon_ && icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable());
}

// The XEmbed icon exists only on X11 and only while no StatusNotifierItem host shows the
// lamp, so no tray shows it twice. Qt makes its own tray icons StatusNotifierItems when a
// watcher exists the first time one is made, and never looks again: so the icon is made only
// once the bus has said there is none. Elsewhere (Wayland, offscreen) Qt has no tray but the
// bus's, and an icon would only warn that it finds no X11 tray signal.
void TrayLamp::FollowTray()
{
    if (item_ && !item_->Known()) {
        return;
    }
    if (item_ && item_->InTray()) {
        delete icon_;
        icon_ = nullptr;
        return;
    }
    if (icon_ || QGuiApplication::platformName() != QLatin1String("xcb")) {
        return;
    }
    icon_ = new QSystemTrayIcon(this);
    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger) {
                    emit Clicked(QString());
                }
            });
    icon_->setContextMenu(menu_);
    icon_->setIcon(LampIcon::icon(colour_));
    icon_->setToolTip(tip_);
    icon_->show();
}

void TrayLamp::Show(const QColor& colour, const QString& toolTip, bool attention)
{
    // Every cycle shows the lamp; most cycles change nothing the tray would hear of.
    if (colour == colour_ && toolTip == toolTip_ && attention == attention_) {
        return;
    }
    const bool newColour = colour != colour_;
    colour_ = colour;
    attention_ = attention;
    // Shown by QToolTip on an X11 tray, which would read markup in it.
    toolTip_ = toolTip;
    tip_ = PlainTip(toolTip);
    if (icon_) {
        // The tray redraws on every new icon, so only a change of colour sets one.
        if (newColour) {
            icon_->setIcon(LampIcon::icon(colour));
        }
        if (tip_ != icon_->toolTip()) {
            icon_->setToolTip(tip_);
        }
    }
    ShowOnItem();
}

// The name as the tooltip's title, the summary as its body. Hosts read the body as markup,
// so it is escaped.
void TrayLamp::ShowOnItem()
{
    if (!item_) {
        return;
    }
    QString summary = toolTip_;
    if (summary.startsWith(Name + QStringLiteral(": "))) {
        summary.remove(0, Name.size() + 2);
    }
    item_->Show(colour_, Name, summary.toHtmlEscaped(), attention_);
}

void TrayLamp::FollowLock()
{
    const bool unlocked = lock_->isEnabled();
    if (unlocked == menu_->actions().contains(actions_.value(0))) {
        return;
    }
    menu_->clear();
    if (unlocked) {
        menu_->addActions(actions_);
        menu_->addSeparator();
    }
    menu_->addAction(mute_);
    menu_->addAction(show_);
    MenuChanged();
}

void TrayLamp::SetMuted(bool muted)
{
    mute_->setText(muted ? QStringLiteral("Unmute alerts")
                         : QStringLiteral("Mute alerts for 1 hour"));
}

// A host reads the menu again once told; one telling covers every change of a turn.
void TrayLamp::MenuChanged()
{
    if (!item_ || menuChangePending_) {
        return;
    }
    menuChangePending_ = true;
    QTimer::singleShot(0, this, [this] {
        menuChangePending_ = false;
        item_->MenuChanged();
    });
}
