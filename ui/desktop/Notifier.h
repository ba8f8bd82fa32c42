#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>

#include "monitor/Transitions.h"

class QDBusMessage;
class QDBusServiceWatcher;
class QTimer;

// Sends notices to the desktop's notification service (org.freedesktop.Notifications on the
// session bus). Calls are asynchronous, so a slow or hung service never holds up a cycle or
// the window, and one at a time: while a call is out, new notices wait, and a notice that only
// names sets a later waiting notice also names is dropped, so the waiting ones are the latest
// word on each set (at most one per set). A call the service leaves unanswered for the D-Bus
// timeout makes the notifier wait: it then only asks, at long intervals, whether the service
// answers again, and sends what waits when it does or when another program takes the
// service's name. Bodies are sent as markup, escaped, to a service that reads markup, and as
// plain text to one that does not; summaries are plain text. Without a bus or a service the
// program goes on, and says once on standard error that notifications are off and why.
class Notifier : public QObject {
    Q_OBJECT

public:
    static constexpr int CallTimeoutMs = 25000;  // libdbus's own default
    static constexpr int ProbeEveryMs = 60000;

    explicit Notifier(QObject* parent = nullptr, int callTimeoutMs = CallTimeoutMs,
                      int probeEveryMs = ProbeEveryMs);
    ~Notifier() override;

    void Send(const lunvestra::Notice& notice);
    // The calls sent whose answers have not come back yet.
    int Pending() const { return pending_; }
    // The notices that wait for their turn.
    int Waiting() const { return static_cast<int>(waiting_.size()); }
    // Whether the service let a call time out and has not answered since.
    bool Stalled() const { return stalled_; }
    // Whether the "off" message has been given.
    bool SaidOff() const { return saidOff_; }

    // Text as the body markup of the notification specification shows it: the characters
    // that markup reads (&, <, >) as entities.
    static QString BodyMarkup(const QString& text);

signals:
    // The service's id for the notice with `serial`.
    void Delivered(quint64 serial, uint id);

private:
    void SayOff(const QString& why);
    bool Connect();
    void Queue(const lunvestra::Notice& notice);
    void Pump();
    void Call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered);
    void Capabilities(const QDBusMessage& reply);
    void Notified(const lunvestra::Notice& notice, const QDBusMessage& reply);
    void Stall();
    void Probe();
    void OwnerChanged(const QString& newOwner);

    const int callTimeoutMs_;
    const int probeEveryMs_;
    QDBusServiceWatcher* watcher_ = nullptr;
    QTimer* probe_ = nullptr;
    std::deque<lunvestra::Notice> waiting_;
    int pending_ = 0;
    bool inFlight_ = false;  // a call to the present owner is out
    quint64 owner_ = 0;      // counts owner changes; answers from an earlier owner are ignored
    bool capabilitiesKnown_ = false;
    bool markup_ = false;
    bool stalled_ = false;
    bool saidOff_ = false;
    bool saidStalled_ = false;
};
