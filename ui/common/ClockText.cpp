#include "ui/common/ClockText.h"

#include <ctime>

#include "monitor/Transitions.h"

QString WallClockText(int64_t wallMs)
{
    return QString::fromStdString(lunvestra::ClockText(static_cast<std::time_t>(wallMs / 1000)));
}
