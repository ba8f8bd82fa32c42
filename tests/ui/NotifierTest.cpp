#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include "support/Precondition.h"
#include "ui/Notifier.h"

using lunvestra::Notice;

namespace {

// A notification service of the test's own on the private bus: it records each call and
// answers with ids from 7, or never answers when `hang` is set.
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
    bool hang = false;
    QList<QDBusMessage> held;

public slots:
    uint Notify(const QString& app, uint replacesId, const QString&, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout)
    {
        calls << Call{app, replacesId, summary, body, hints, timeout};
        if (hang) {
            setDelayedReply(true);
            held << message();
            return 0;
        }
        return 6 + static_cast<uint>(calls.size());
    }
};

Notice Down(uint64_t serial, uint32_t replaces = 0)
{
    Notice n;
    n.down = true;
    n.summary = "2: bravo is down";
    n.body = "127.0.0.2 has not answered since 12:00:00";
    n.urgency = Notice::Critical;
    n.replacesId = replaces;
    n.serial = serial;
    return n;
}

}  // namespace

class NotifierTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void withoutAServiceSaysOffOnceAndGoesOn();
    void notifyCarriesTheNoticeAndHandsBackTheId();
    void aHungServiceHoldsNothingUp();
    void withoutABusSaysOffOnce();

private:
    QTemporaryDir dir_;
    qint64 busPid_ = 0;
    QString address_;
};

void NotifierTest::initTestCase()
{
    if (qEnvironmentVariableIsSet("NOTIFIER_TEST_NO_BUS")) {
        return;
    }
    // Debian's session bus without its service directories: it starts no service on demand,
    // so nothing installed here (dunst among them) answers in the fake's place.
    QFile standard("/usr/share/dbus-1/session.conf");
    QVERIFY(standard.open(QIODevice::ReadOnly));
    QFile config(dir_.filePath("bus.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(standard.readAll().replace("<standard_session_servicedirs />", ""));
    config.close();
    QProcess bus;
    address_ = "unix:path=" + dir_.filePath("bus");
    bus.start("dbus-daemon", {"--config-file=" + config.fileName(), "--address=" + address_,
                              "--fork", "--print-pid", "--nosyslog"});
    if (!bus.waitForFinished(10000) || bus.exitCode() != 0) {
        const QByteArray why =
            "no private session bus (dbus-daemon): " + bus.errorString().toUtf8() +
            bus.readAllStandardError();
        LUNVESTRA_QMISSING(why.constData());
    }
    busPid_ = bus.readAllStandardOutput().trimmed().toLongLong();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
}

void NotifierTest::cleanupTestCase()
{
    if (busPid_ > 0) {
        ::kill(static_cast<pid_t>(busPid_), SIGTERM);
    }
}

void NotifierTest::withoutAServiceSaysOffOnceAndGoesOn()
{
    if (qEnvironmentVariableIsSet("NOTIFIER_TEST_NO_BUS")) {
        QSKIP("the child run tests the missing bus only");
    }
    Notifier notifier;
    QSignalSpy delivered(&notifier, &Notifier::Delivered);
    notifier.Send(Down(1));
    QCOMPARE(notifier.Pending(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(notifier.Pending(), 0, 10000);
    QVERIFY(notifier.SaidOff());
    QCOMPARE(delivered.count(), 0);
}

void NotifierTest::notifyCarriesTheNoticeAndHandsBackTheId()
{
    if (qEnvironmentVariableIsSet("NOTIFIER_TEST_NO_BUS")) {
        QSKIP("the child run tests the missing bus only");
    }
    QDBusConnection service = QDBusConnection::connectToBus(address_, "service");
    QVERIFY(service.isConnected());
    FakeService fake;
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &fake,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.Notifications"));

    Notifier notifier;
    QSignalSpy delivered(&notifier, &Notifier::Delivered);
    Notice up;
    up.summary = "2: bravo is up again";
    up.body = "127.0.0.2 answered after 1 min 5 s down";
    up.urgency = Notice::Normal;
    up.replacesId = 41;
    up.serial = 12;
    notifier.Send(Down(11));
    notifier.Send(up);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 2, 10000);
    QCOMPARE(delivered[0][0].toULongLong(), 11ull);
    QCOMPARE(delivered[0][1].toUInt(), 7u);
    QCOMPARE(delivered[1][0].toULongLong(), 12ull);
    QCOMPARE(delivered[1][1].toUInt(), 8u);

    QCOMPARE(fake.calls.size(), 2);
    const FakeService::Call& down = fake.calls[0];
    QCOMPARE(down.app, QStringLiteral("Lunvestra"));
    QCOMPARE(down.replacesId, 0u);
    QCOMPARE(down.summary, QStringLiteral("2: bravo is down"));
    QCOMPARE(down.body, QStringLiteral("127.0.0.2 has not answered since 12:00:00"));
    QCOMPARE(down.timeout, -1);
    QCOMPARE(down.hints.value("urgency").toInt(), 2);
    QCOMPARE(fake.calls[1].replacesId, 41u);
    QCOMPARE(fake.calls[1].hints.value("urgency").toInt(), 1);

    // The lamp as the notification's image: red for down, lime for up.
    for (int i = 0; i < 2; ++i) {
        const QDBusArgument image = fake.calls[i].hints.value("image-data").value<QDBusArgument>();
        int width = 0, height = 0, stride = 0, bits = 0, channels = 0;
        bool alpha = false;
        QByteArray data;
        image.beginStructure();
        image >> width >> height >> stride >> alpha >> bits >> channels >> data;
        image.endStructure();
        QCOMPARE(width, 48);
        QCOMPARE(height, 48);
        QVERIFY(alpha);
        QCOMPARE(bits, 8);
        QCOMPARE(channels, 4);
        QCOMPARE(data.size(), stride * height);
        const int centre = 24 * stride + 28 * 4;  // right of the gleam
        const QColor pixel(static_cast<uchar>(data[centre]), static_cast<uchar>(data[centre + 1]),
                           static_cast<uchar>(data[centre + 2]));
        QCOMPARE(pixel, i == 0 ? QColor(255, 0, 0) : QColor(0, 255, 0));
    }
    QVERIFY(!notifier.SaidOff());
    service.unregisterService("org.freedesktop.Notifications");
    service.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus("service");
}

void NotifierTest::aHungServiceHoldsNothingUp()
{
    if (qEnvironmentVariableIsSet("NOTIFIER_TEST_NO_BUS")) {
        QSKIP("the child run tests the missing bus only");
    }
    QDBusConnection service = QDBusConnection::connectToBus(address_, "hung");
    FakeService fake;
    fake.hang = true;
    QVERIFY(service.registerObject("/org/freedesktop/Notifications", &fake,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService("org.freedesktop.Notifications"));

    Notifier notifier;
    notifier.Send(Down(21));
    notifier.Send(Down(22));
    // The calls reach the service and stay unanswered while the event loop runs on.
    QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 2, 10000);
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    QTRY_VERIFY(timerRan);
    QCOMPARE(notifier.Pending(), 2);
    QVERIFY(!notifier.SaidOff());

    service.unregisterService("org.freedesktop.Notifications");
    service.unregisterObject("/org/freedesktop/Notifications");
    QDBusConnection::disconnectFromBus("hung");
}

void NotifierTest::withoutABusSaysOffOnce()
{
    if (qEnvironmentVariableIsSet("NOTIFIER_TEST_NO_BUS")) {
        Notifier notifier;
        notifier.Send(Down(1));
        notifier.Send(Down(2));
        QVERIFY(notifier.SaidOff());
        QCOMPARE(notifier.Pending(), 0);
        return;
    }
    // The session bus is chosen once per process, so this runs in a child without one.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NOTIFIER_TEST_NO_BUS", "1");
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-such-bus"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"withoutABusSaysOffOnce"});
    QVERIFY(child.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitCode() == 0, qPrintable(out + err));
    QCOMPARE(err.count(QStringLiteral("desktop notifications are off: no session bus")), 1);
}

QTEST_GUILESS_MAIN(NotifierTest)
#include "NotifierTest.moc"
