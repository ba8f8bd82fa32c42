#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QMenu>
#include <QtTest>

#include "PrivateBus.h"
#include "support/Precondition.h"
#include "ui/desktop/StatusNotifierItem.h"

namespace {

const QString Menu = QStringLiteral("com.canonical.dbusmenu");

}  // namespace

// The lamp's item and menu on a private session bus, asked by another connection as a tray
// host asks them.
class StatusNotifierItemTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void getPropertyAnswersEveryQuestionAtOnce_data();
    void getPropertyAnswersEveryQuestionAtOnce();

private:
    // A call to the item's menu from a connection of the host's own; the bus's own timeout, so
    // a call left unanswered shows as NoReply.
    QDBusMessage AskMenu(const QString& method, const QVariantList& arguments);

    lunvestra::test::PrivateBus bus_;
    QString service_;
};

void StatusNotifierItemTest::initTestCase()
{
    if (const QByteArray why = bus_.Start(); !why.isEmpty()) {
        LUNVESTRA_QMISSING(why.constData());
    }
    QVERIFY(QDBusConnection::sessionBus().isConnected());
}

QDBusMessage StatusNotifierItemTest::AskMenu(const QString& method, const QVariantList& arguments)
{
    QDBusConnection host = QDBusConnection::connectToBus(bus_.Address(), QStringLiteral("host"));
    QDBusMessage call =
        QDBusMessage::createMethodCall(service_, QStringLiteral("/MenuBar"), Menu, method);
    call.setArguments(arguments);
    // Answered on the program's side only while this test's loop runs.
    QDBusPendingCall pending = host.asyncCall(call);
    if (!QTest::qWaitFor([&pending] { return pending.isFinished(); }, 30000)) {
        return {};
    }
    return pending.reply();
}

void StatusNotifierItemTest::getPropertyAnswersEveryQuestionAtOnce_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QVariant>("value");
    QTest::newRow("label") << 1 << "label" << QString() << QVariant("_Start");
    QTest::newRow("enabled") << 2 << "enabled" << QString() << QVariant(false);
    QTest::newRow("unknown property") << 1 << "icon-name"
                                      << "org.freedesktop.DBus.Error.InvalidArgs" << QVariant();
    QTest::newRow("unknown item") << 99 << "label"
                                  << "org.freedesktop.DBus.Error.InvalidArgs" << QVariant();
    QTest::newRow("the root") << 0 << "label"
                              << "org.freedesktop.DBus.Error.InvalidArgs" << QVariant();
}

void StatusNotifierItemTest::getPropertyAnswersEveryQuestionAtOnce()
{
    QFETCH(int, id);
    QFETCH(QString, property);
    QFETCH(QString, error);
    QFETCH(QVariant, value);

    QMenu menu;
    menu.addAction(QStringLiteral("&Start"));
    menu.addAction(QStringLiteral("St&op"))->setEnabled(false);
    StatusNotifierItem item(QDBusConnection::sessionBus(), &menu);
    service_ = QDBusConnection::sessionBus().baseService();
    // The ids are those of the layout last read, as a host reads it first.
    const QDBusMessage layout = AskMenu(QStringLiteral("GetLayout"), {0, -1, QStringList()});
    QCOMPARE(layout.type(), QDBusMessage::ReplyMessage);

    const QDBusMessage reply = AskMenu(QStringLiteral("GetProperty"), {id, property});
    if (error.isEmpty()) {
        QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
        QCOMPARE(qvariant_cast<QDBusVariant>(reply.arguments().value(0)).variant(), value);
    } else {
        QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
        QCOMPARE(reply.errorName(), error);
    }
}

QTEST_MAIN(StatusNotifierItemTest)
#include "StatusNotifierItemTest.moc"
