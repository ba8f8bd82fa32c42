#include "ui/forms/RowAccessibility.h"

#include <QAccessibleWidget>
#include <QWidget>

#include "ui/forms/KrLed.h"

namespace {

const char* const ListProperty = "lunvestraRowList";

QAccessibleInterface* RowsFactory(const QString&, QObject* object)
{
    if (auto* row = qobject_cast<KrLed*>(object)) {
        return new QAccessibleWidget(row, QAccessible::ListItem);
    }
    if (object && object->isWidgetType() && object->property(ListProperty).toBool()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::List);
    }
    return nullptr;
}

}  // namespace

void MakeRowsAList(QWidget& rows)
{
    static const bool installed = [] {
        QAccessible::installFactory(RowsFactory);
        return true;
    }();
    (void)installed;
    rows.setProperty(ListProperty, true);
}
