#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <map>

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
// program goes on, and says once on standard error that notifications are off and why, and
// once that they are on again when a service answers after that.
//
// A notice names the one it takes the place of by its serial; the notifier keeps the ids the
// service gave and sends each replacement with the id of what it replaces (or closes it), also
// when what it replaced never reached the service: then the one before that is meant.
class Notifier : public QObject {
    Q_OBJECT

public:
    static constexpr int CallTimeoutMs = 25000;  // libdbus's own default
    static constexpr int ProbeEveryMs = 60000;

    explicit Notifier(QObject* parent = nullptr, int callTimeoutMs = CallTimeoutMs,
                      int probeEveryMs = ProbeEveryMs);
    ~Notifier() override;

    void Send(const lunvestra::Notice& notice);
    // Asks the service what it can do, unless known, without sending anything: so that the
    // first notice's sound is decided before it is due.
    void Prepare();
    // Whether a service answers and plays the sound a notice names (it lists "sound").
    bool PlaysSound() const;
    // Sends `notices` and what waits, and waits up to `ms` for the service's answers, for the
    // program's end.
    void Flush(const std::vector<lunvestra::Notice>& notices, int ms);
    // The calls sent whose answers have not come back yet.
    int Pending() const { return pending_; }
    // The notices that wait for their turn.
    int Waiting() const { return static_cast<int>(waiting_.size()); }
    // Whether the service let a call time out and has not answered since.
    bool Stalled() const { return stalled_; }
    // Whether the "off" message has been given.
    bool SaidOff() const { return saidOff_; }
    // Whether it has said since that they are on again.
    bool SaidOn() const { return saidOn_; }

    // Text as the body markup of the notification specification shows it: the characters
    // that markup reads (&, <, >) as entities.
    static QString BodyMarkup(const QString& text);

signals:
    // The service's id for the notice with `serial`.
    void Delivered(quint64 serial, uint id);

private:
    void SayOff(const QString& why);
    void SayOn();
    // The service's id for what `serial` stands for, used up by the call that asks; 0: none.
    uint TakeId(quint64 serial);
    bool Connect();
    void Queue(const lunvestra::Notice& notice);
    void Pump();
    void Call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered);
    void Capabilities(const QDBusMessage& reply);
    void Notified(const lunvestra::Notice& notice, uint replacesId, const QDBusMessage& reply);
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
    bool sound_ = false;
    bool off_ = false;  // said off (or stalled) and not answered since
    bool saidOn_ = false;
    // The service's ids of the notices it shows, by serial; and for a notice that got none
    // (dropped while waiting, or refused), the serial of the one it meant to take the place of.
    std::map<quint64, uint> ids_;
    std::map<quint64, quint64> meant_;
    quint64 sending_ = 0;  // the serial of the notice whose answer is awaited
    bool stalled_ = false;
    bool saidOff_ = false;
    bool saidStalled_ = false;
};
