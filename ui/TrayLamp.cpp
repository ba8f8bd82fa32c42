#include "ui/TrayLamp.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include "ui/LampIcon.h"
#include "ui/PlainText.h"

TrayLamp::TrayLamp(const QList<QAction*>& actions, QAction* lock, QObject* parent)
    : QObject(parent),
      icon_(new QSystemTrayIcon(this)),
      menu_(new QMenu),
      lock_(lock),
      actions_(actions)
{
    show_ = new QAction(QStringLiteral("Show Lunvestra"), this);
    connect(show_, &QAction::triggered, this, &TrayLamp::ShowRequested);
    FollowLock();
    connect(lock_, &QAction::changed, this, &TrayLamp::FollowLock);

    connect(icon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
                if (why == QSystemTrayIcon::Trigger) {
                    emit Clicked();
                }
            });
    icon_->setContextMenu(menu_);
    Show(QColor(128, 128, 128), QStringLiteral("Lunvestra: stopped"));
    icon_->show();
}

TrayLamp::~TrayLamp()
{
    delete icon_;
    icon_ = nullptr;
    delete menu_;
}

bool TrayLamp::InTray() const
{
    return icon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayLamp::Show(const QColor& colour, const QString& toolTip)
{
    // The tray redraws on every new icon, so only a change of colour sets one.
    if (colour != colour_) {
        colour_ = colour;
        icon_->setIcon(LampIcon::icon(colour));
    }
    // Shown by QToolTip on an X11 tray, which would read markup in it.
    const QString tip = PlainTip(toolTip);
    if (tip != icon_->toolTip()) {
        icon_->setToolTip(tip);
    }
}

QString TrayLamp::ToolTip() const
{
    return icon_->toolTip();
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
    menu_->addAction(show_);
}
