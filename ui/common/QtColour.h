#pragma once

#include <QColor>

#include "monitor/HostSet.h"

// An engine colour as Qt paints it.
inline QColor ToQColor(lunvestra::Color color)
{
    return QColor(color.red, color.green, color.blue);
}
