#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

namespace lunvestra::test {

// A session bus of the test's own on a path socket, ended with the object. It is Debian's
// session bus without its service directories: it starts no service on demand, so nothing
// installed (dunst among them) answers in a fake's place.
class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus()
    {
        if (pid_ > 0 && ::kill(static_cast<pid_t>(pid_), SIGTERM) == 0) {
            // Not a child of ours (it forked): gone once signals no longer reach it.
            for (int i = 0; i < 100 && ::kill(static_cast<pid_t>(pid_), 0) == 0; ++i) {
                ::usleep(50000);
            }
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Starts the bus and points DBUS_SESSION_BUS_ADDRESS at it; empty, or why it could not.
    QByteArray Start()
    {
        QFile standard("/usr/share/dbus-1/session.conf");
        if (!standard.open(QIODevice::ReadOnly)) {
            return "no private session bus: " + standard.errorString().toUtf8();
        }
        QFile config(dir_.filePath("bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) {
            return "no private session bus: " + config.errorString().toUtf8();
        }
        config.write(standard.readAll().replace("<standard_session_servicedirs />", ""));
        config.close();
        QProcess bus;
        address_ = "unix:path=" + dir_.filePath("bus");
        bus.start("dbus-daemon", {"--config-file=" + config.fileName(), "--address=" + address_,
                                  "--fork", "--print-pid", "--nosyslog"});
        if (!bus.waitForFinished(10000) || bus.exitCode() != 0) {
            return "no private session bus (dbus-daemon): " + bus.errorString().toUtf8() +
                   bus.readAllStandardError();
        }
        pid_ = bus.readAllStandardOutput().trimmed().toLongLong();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        return {};
    }

    const QString& Address() const { return address_; }

private:
    QTemporaryDir dir_;
    QString address_;
    qint64 pid_ = 0;
};

}  // namespace lunvestra::test
