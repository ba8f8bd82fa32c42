#pragma once

#include <QObject>
#include <QString>

#include "monitor/Transitions.h"

// Sends notices to the desktop's notification service (org.freedesktop.Notifications on the
// session bus). Calls are asynchronous, so a slow or hung service never holds up a cycle or
// the window. Without a bus or a service the program goes on, and says once on standard
// error that notifications are off and why.
class Notifier : public QObject {
    Q_OBJECT

public:
    explicit Notifier(QObject* parent = nullptr);

    void Send(const lunvestra::Notice& notice);
    // The calls sent whose answers have not come back yet.
    int Pending() const { return pending_; }
    // Whether the "off" message has been given.
    bool SaidOff() const { return saidOff_; }

signals:
    // The service's id for the notice with `serial`.
    void Delivered(quint64 serial, uint id);

private:
    void SayOff(const QString& why);

    int pending_ = 0;
    bool saidOff_ = false;
};
