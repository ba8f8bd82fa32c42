#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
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
        if (bus_.state() != QProcess::NotRunning) {
            bus_.terminate();
            if (!bus_.waitForFinished(5000)) {
                bus_.kill();
                bus_.waitForFinished(5000);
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
        address_ = "unix:path=" + dir_.filePath("bus");
        // A child of ours that ends with the test, even one that crashes or is killed: a
        // daemon of its own (--fork) outlived every such test.
        bus_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        bus_.start("dbus-daemon", {"--config-file=" + config.fileName(), "--address=" + address_,
                                   "--nofork", "--print-address", "--nosyslog"});
        // The address is printed once the bus listens.
        while (!bus_.canReadLine()) {
            if (!bus_.waitForReadyRead(10000)) {
                return "no private session bus (dbus-daemon): " + bus_.errorString().toUtf8() +
                       bus_.readAllStandardError();
            }
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
        return {};
    }

    const QString& Address() const { return address_; }

private:
    QTemporaryDir dir_;
    QString address_;
    QProcess bus_;
};

}  // namespace lunvestra::test
