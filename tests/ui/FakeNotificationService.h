#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>

namespace lunvestra::test {

// A notification service of the test's own on the private bus: it records each call, lists
// `capabilities` and answers with ids from 7, or never answers when `hang` is set. With
// `log`, each call is also written there as a line ("GetCapabilities", "Notify SUMMARY").
class FakeService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call {
        QString app;
        uint replacesId;
        QString summary;
        QString body;
        QVariantMap hints;
        int timeout;
    };
    QList<Call> calls;
    QList<uint> closed;
    QStringList capabilities{"body"};
    int asked = 0;  // GetCapabilities calls
    bool hang = false;
    QList<QDBusMessage> held;
    FILE* log = nullptr;

public slots:
    QStringList GetCapabilities()
    {
        ++asked;
        Log("GetCapabilities");
        Hold();
        return capabilities;
    }

    uint Notify(const QString& app, uint replacesId, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout)
    {
        calls << Call{app, replacesId, summary, body, hints, timeout};
        Log("Notify " + summary);
        Hold();
        return 6 + static_cast<uint>(calls.size());
    }

    void CloseNotification(uint id)
    {
        closed << id;
        Log("CloseNotification " + QString::number(id));
        Hold();
    }

private:
    void Log(const QString& line)
    {
        if (log != nullptr) {
            std::fprintf(log, "%s\n", qPrintable(line));
            std::fflush(log);
        }
    }
    void Hold()
    {
        if (hang) {
            setDelayedReply(true);
            held << message();
        }
    }
};

// A fake serving on a connection of its own, given up at the end of scope even when a test
// fails half-way.
class Serving {
public:
    Serving(const QString& address, const QString& name)
        : name_(name), bus_(QDBusConnection::connectToBus(address, name))
    {
        ok = bus_.isConnected() &&
             bus_.registerObject("/org/freedesktop/Notifications", &fake,
                                 QDBusConnection::ExportAllSlots) &&
             bus_.registerService("org.freedesktop.Notifications");
    }
    ~Serving()
    {
        Release();
        bus_.unregisterObject("/org/freedesktop/Notifications");
        QDBusConnection::disconnectFromBus(name_);
    }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;
    // Gives up the service's name and stays on the bus.
    void Release() { bus_.unregisterService("org.freedesktop.Notifications"); }

    FakeService fake;
    bool ok = false;

private:
    QString name_;
    QDBusConnection bus_;
};

}  // namespace lunvestra::test
