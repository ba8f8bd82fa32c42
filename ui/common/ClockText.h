#pragma once

#include <QString>

#include <cstdint>

// A wall-clock time in milliseconds since the epoch as local HH:MM:SS, as the tray tells times.
QString WallClockText(int64_t wallMs);
