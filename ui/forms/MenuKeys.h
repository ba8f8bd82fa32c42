#pragma once

#include <QKeySequence>
#include <QList>

class QAction;
class QMenu;

// The keys of the main menu's items. An item's keys work only while the drop-down that holds it
// is enabled, as its menu does: "Preferences" stays out of reach of its keys while monitoring
// runs, as it is out of reach in the menu.
void BindMenuKeys(QAction* action, QMenu* menu, const QList<QKeySequence>& keys);

// The desktop's standard keys for `key`, or `fallback` where the desktop has none.
QList<QKeySequence> StandardKeys(QKeySequence::StandardKey key, const QKeySequence& fallback);
