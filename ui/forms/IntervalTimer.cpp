#include "ui/forms/IntervalTimer.h"

IntervalTimer::IntervalTimer(QObject* parent) : QObject(parent)
{
    // A coarse timer may fire up to 5% early; a cycle must never come before its interval.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &IntervalTimer::Timeout);
}

void IntervalTimer::SetEnabled(bool enabled)
{
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    Restart();
}

void IntervalTimer::SetInterval(int ms)
{
    if (ms == interval_) {
        return;
    }
    interval_ = ms;
    Restart();
}

void IntervalTimer::Restart()
{
    timer_.stop();
    if (enabled_ && interval_ > 0) {
        timer_.start(interval_);
    }
}
