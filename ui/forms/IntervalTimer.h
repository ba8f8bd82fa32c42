#pragma once

#include <QObject>
#include <QTimer>

// A periodic timer driven by an enabled flag and an interval: enabling restarts the count,
// and an interval of 0 or less never fires (a 0 ms QTimer would fire on every pass of the event
// loop). Writing the value a property already has changes nothing.
class IntervalTimer : public QObject {
    Q_OBJECT

public:
    explicit IntervalTimer(QObject* parent = nullptr);

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    int Interval() const { return interval_; }
    void SetInterval(int ms);

    bool IsRunning() const { return timer_.isActive(); }

signals:
    void Timeout();

private:
    void Restart();

    QTimer timer_;
    bool enabled_ = false;
    int interval_ = 1000;
};
