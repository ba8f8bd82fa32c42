#include "ui/forms/MenuKeys.h"

#include <QAction>
#include <QMenu>

void BindMenuKeys(QAction* action, QMenu* menu, const QList<QKeySequence>& keys)
{
    QAction* reach = menu->menuAction();
    const auto follow = [action, reach, keys] {
        const QList<QKeySequence> now = reach->isEnabled() ? keys : QList<QKeySequence>();
        if (action->shortcuts() != now) {
            action->setShortcuts(now);
        }
    };
    follow();
    QObject::connect(reach, &QAction::changed, action, follow);
}

QList<QKeySequence> StandardKeys(QKeySequence::StandardKey key, const QKeySequence& fallback)
{
    const QList<QKeySequence> keys = QKeySequence::keyBindings(key);
    return keys.isEmpty() ? QList<QKeySequence>{fallback} : keys;
}
