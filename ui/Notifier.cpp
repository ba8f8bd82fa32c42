/*
 * Turns a notice into one asynchronous Notify call and passes on the id that the service answers
 * with. Send first makes sure of a bus, then builds the message and leaves a watcher to take the
 * answer from the event loop. An answer with an id is emitted as Delivered under the notice's
 * serial, while a missing bus or an error reply goes to SayOff. pending_ rises as a call is sent
 * and falls when its reply or error arrives.
 */
#include "ui/Notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QImage>

#include <cstdio>

#include "platform/SessionBus.h"
#include "ui/LampIcon.h"

namespace {

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels, bytes.
struct NotificationImage {
    QImage image;
};

// The order and the integer types written here form the D-Bus structure, so neither can change
// alone. RGBA8888 fixes the byte order on every machine; a 48 by 48 image gives a stride of 192
// and 9216 bytes.
QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& in)
{
    const QImage rgba = in.image.convertToFormat(QImage::Format_RGBA8888);
    out.beginStructure();
    out << rgba.width() << rgba.height() << static_cast<int>(rgba.bytesPerLine()) << true << 8 << 4
        << QByteArray(reinterpret_cast<const char*>(rgba.constBits()),
                      static_cast<int>(rgba.sizeInBytes()));
    out.endStructure();
    return out;
}

// Registering the type needs a reading operator too; this one takes nothing from the argument.
const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage&)
{
    return in;
}

}  // namespace

Q_DECLARE_METATYPE(NotificationImage)

Notifier::Notifier(QObject* parent) : QObject(parent) {}

void Notifier::SayOff(const QString& why)
{
    // The flag is never reset, so later failures stay silent, though Send still tries each new
    // notice.
    if (saidOff_) {
        return;
    }
    saidOff_ = true;
    std::fprintf(stderr, "lunvestra: desktop notifications are off: %s\n", qPrintable(why));
}

void Notifier::Send(const lunvestra::Notice& notice)
{
    // Without a session bus, nothing of QtDBus is touched: libdbus would start a bus.
    if (const lunvestra::SessionBusCheck& check = lunvestra::SessionBus(); !check.exists) {
        SayOff(QStringLiteral("no session bus (%1)").arg(QString::fromStdString(check.why)));
        return;
    }
    // The static registers the type once, and it must happen before the hints are marshalled.
    static const QMetaType registered = qDBusRegisterMetaType<NotificationImage>();
    Q_UNUSED(registered);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        SayOff(QStringLiteral("no session bus (%1)")
                   .arg(why.isEmpty() ? QStringLiteral("none is set") : why));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QColor lamp = notice.down ? QColor(255, 0, 0) : QColor(0, 255, 0);
    QVariantMap hints;
    // The uchar makes this a D-Bus byte; a plain int would travel as another type.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    hints.insert(QStringLiteral("image-data"),
                 QVariant::fromValue(NotificationImage{LampIcon::image(lamp, 48)}));
    call << QStringLiteral("Lunvestra") << static_cast<uint>(notice.replacesId) << QString()
         << QString::fromStdString(notice.summary) << QString::fromStdString(notice.body)
         << QStringList() << hints << -1;

    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    // Copied because the caller's notice may be gone when the answer comes.
    const quint64 serial = notice.serial;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, serial](QDBusPendingCallWatcher* done) {
                --pending_;
                // A reply that does not carry a uint also counts as an error here.
                const QDBusPendingReply<uint> reply = *done;
                if (reply.isError()) {
                    SayOff(QStringLiteral("%1 (%2)").arg(reply.error().message(),
                                                         reply.error().name()));
                } else {
                    emit Delivered(serial, reply.value());
                }
                // The watcher is still emitting its signal, so it cannot be deleted on the spot.
                done->deleteLater();
            });
}
