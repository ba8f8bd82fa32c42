#include "ui/desktop/Notifier.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <algorithm>
#include <array>

#include "platform/Console.h"
#include "platform/SessionBus.h"
#include "ui/desktop/LampIcon.h"

namespace {

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels, bytes.
struct NotificationImage {
    QImage image;
};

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

const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage&)
{
    return in;
}

}  // namespace

Q_DECLARE_METATYPE(NotificationImage)

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage ServiceCall(const QString& method)
{
    return QDBusMessage::createMethodCall(Service, Path, Service, method);
}

bool NoAnswer(QDBusError::ErrorType type)
{
    return type == QDBusError::NoReply || type == QDBusError::Timeout ||
           type == QDBusError::TimedOut;
}

bool NoService(QDBusError::ErrorType type)
{
    return type == QDBusError::ServiceUnknown || type == QDBusError::NoServer ||
           type == QDBusError::Disconnected;
}

}  // namespace

Notifier::Notifier(QObject* parent, int callTimeoutMs, int probeEveryMs)
    : QObject(parent), callTimeoutMs_(callTimeoutMs), probeEveryMs_(probeEveryMs)
{
    probe_ = new QTimer(this);
    probe_->setSingleShot(true);
    connect(probe_, &QTimer::timeout, this, &Notifier::Probe);
}

Notifier::~Notifier() = default;

QString Notifier::BodyMarkup(const QString& text)
{
    QString markup;
    markup.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&') {
            markup += QStringLiteral("&amp;");
        } else if (c == u'<') {
            markup += QStringLiteral("&lt;");
        } else if (c == u'>') {
            markup += QStringLiteral("&gt;");
        } else {
            markup += c;
        }
    }
    return markup;
}

void Notifier::SayOff(const QString& why)
{
    off_ = true;
    if (saidOff_) {
        return;
    }
    saidOff_ = true;
    lunvestra::SystemConsole().ErrorLine("lunvestra: desktop notifications are off: " +
                                         why.toStdString());
}

// A service answered: said once, after notifications were said to be off or waiting.
void Notifier::SayOn()
{
    if (!off_) {
        return;
    }
    off_ = false;
    if (saidOn_) {
        return;
    }
    saidOn_ = true;
    lunvestra::SystemConsole().ErrorLine(
        "lunvestra: desktop notifications are on again: the service answers");
}

uint Notifier::TakeId(quint64 serial)
{
    // Each serial is taken the place of once, so every entry followed is used up.
    while (serial != 0) {
        if (const auto id = ids_.find(serial); id != ids_.end()) {
            const uint found = id->second;
            ids_.erase(id);
            return found;
        }
        const auto meant = meant_.find(serial);
        if (meant == meant_.end()) {
            return 0;
        }
        serial = meant->second;
        meant_.erase(meant);
    }
    return 0;
}

bool Notifier::PlaysSound() const
{
    return watcher_ != nullptr && capabilitiesKnown_ && sound_ && !stalled_ && !off_;
}

void Notifier::Prepare()
{
    if (capabilitiesKnown_ || inFlight_ || stalled_) {
        return;
    }
    // Quietly: no bus or no service is said when a notice is due, as always.
    if (!lunvestra::SessionBus().exists || !QDBusConnection::sessionBus().isConnected() ||
        !Connect()) {
        return;
    }
    Call(ServiceCall(QStringLiteral("GetCapabilities")), [this](const QDBusMessage& reply) {
        if (reply.type() == QDBusMessage::ReplyMessage) {
            Capabilities(reply);
        } else {
            Pump();
        }
    });
}

void Notifier::Flush(const std::vector<lunvestra::Notice>& notices, int ms)
{
    for (const lunvestra::Notice& notice : notices) {
        Send(notice);
    }
    if (watcher_ == nullptr) {
        return;
    }
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(ms);
    QTimer poll;
    connect(&poll, &QTimer::timeout, &loop, [this, &loop] {
        if (stalled_ || (!inFlight_ && waiting_.empty())) {
            loop.quit();
        }
    });
    poll.start(10);
    if (!stalled_ && (inFlight_ || !waiting_.empty())) {
        loop.exec();
    }
}

// The bus, and the watch on the service's name, the first time a notice is sent; false when
// there is no bus to send on.
bool Notifier::Connect()
{
    // Without a session bus, nothing of QtDBus is touched: libdbus would start a bus.
    if (const lunvestra::SessionBusCheck& check = lunvestra::SessionBus(); !check.exists) {
        SayOff(QStringLiteral("no session bus (%1)").arg(QString::fromStdString(check.why)));
        return false;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        const QString why = bus.lastError().message();
        SayOff(QStringLiteral("no session bus (%1)")
                   .arg(why.isEmpty() ? QStringLiteral("none is set") : why));
        return false;
    }
    if (watcher_ == nullptr) {
        qDBusRegisterMetaType<NotificationImage>();
        watcher_ =
            new QDBusServiceWatcher(Service, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    OwnerChanged(newOwner);
                });
    }
    return true;
}

void Notifier::Send(const lunvestra::Notice& notice)
{
    if (!Connect()) {
        return;
    }
    Queue(notice);
    if (stalled_ && !inFlight_ && !probe_->isActive()) {
        probe_->start(probeEveryMs_);
    }
    Pump();
}

// Keeps the waiting notices that are the latest word on at least one set; a notice that names
// no set stands for a set of its own. A close never goes; one of a notice still waiting takes
// that notice away instead, and closes what it was to take the place of.
void Notifier::Queue(const lunvestra::Notice& notice)
{
    if (notice.close) {
        lunvestra::Notice close = notice;
        while (close.replaces != 0) {
            const auto target = std::find_if(waiting_.begin(), waiting_.end(),
                                             [&close](const lunvestra::Notice& n) {
                                                 return !n.close && n.serial == close.replaces;
                                             });
            if (target != waiting_.end()) {
                close.replaces = target->replaces;
                waiting_.erase(target);
            } else if (const auto meant = meant_.find(close.replaces); meant != meant_.end()) {
                close.replaces = meant->second;
                meant_.erase(meant);
            } else {
                break;
            }
        }
        // Only what the service got, or is getting, can be closed.
        if (close.replaces != 0 &&
            (ids_.count(close.replaces) != 0 || close.replaces == sending_)) {
            waiting_.push_back(close);
        }
        return;
    }
    waiting_.push_back(notice);
    std::array<bool, lunvestra::SetCount + 1> told{};
    for (auto it = waiting_.end(); it != waiting_.begin();) {
        --it;
        if (it->close) {
            continue;
        }
        bool latest = false;
        const auto tell = [&](int k) {
            const size_t at = k >= 1 && k <= lunvestra::SetCount ? static_cast<size_t>(k) : 0;
            latest = latest || !told[at];
            told[at] = true;
        };
        if (it->sets.empty()) {
            tell(0);
        }
        for (int k : it->sets) {
            tell(k);
        }
        if (!latest) {
            // What comes after it and takes its place takes the place of what it would have.
            if (it->replaces != 0) {
                meant_[it->serial] = it->replaces;
            }
            it = waiting_.erase(it);
        }
    }
}

void Notifier::Pump()
{
    if (inFlight_ || stalled_ || waiting_.empty()) {
        return;
    }
    if (!capabilitiesKnown_) {
        Call(ServiceCall(QStringLiteral("GetCapabilities")),
             [this](const QDBusMessage& reply) { Capabilities(reply); });
        return;
    }
    const lunvestra::Notice notice = waiting_.front();
    waiting_.pop_front();
    const uint replacesId = TakeId(notice.replaces);
    if (notice.close) {
        if (replacesId == 0) {
            Pump();
            return;
        }
        QDBusMessage call = ServiceCall(QStringLiteral("CloseNotification"));
        call << replacesId;
        Call(call, [this](const QDBusMessage& reply) {
            // A notice the user or its timeout closed already is no fault.
            if (reply.type() == QDBusMessage::ErrorMessage && NoAnswer(QDBusError(reply).type())) {
                Stall();
                return;
            }
            Pump();
        });
        return;
    }
    QDBusMessage call = ServiceCall(QStringLiteral("Notify"));
    const QColor lamp = notice.down ? QColor(255, 0, 0) : QColor(0, 255, 0);
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    hints.insert(QStringLiteral("image-data"),
                 QVariant::fromValue(NotificationImage{LampIcon::image(lamp, 48)}));
    if (!notice.sound.empty() && sound_) {
        const QString sound = QString::fromStdString(notice.sound);
        hints.insert(
            sound.startsWith(u'/') ? QStringLiteral("sound-file") : QStringLiteral("sound-name"),
            sound);
    }
    const QString body = QString::fromStdString(notice.body);
    call << QStringLiteral("Lunvestra") << replacesId << QString()
         << QString::fromStdString(notice.summary) << (markup_ ? BodyMarkup(body) : body)
         << QStringList() << hints << -1;
    sending_ = notice.serial;
    Call(call, [this, notice, replacesId](const QDBusMessage& reply) {
        sending_ = 0;
        Notified(notice, replacesId, reply);
    });
}

void Notifier::Call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> answered)
{
    ++pending_;
    inFlight_ = true;
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(message, callTimeoutMs_), this);
    const quint64 owner = owner_;
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, owner, answered = std::move(answered)](QDBusPendingCallWatcher* done) {
                --pending_;
                done->deleteLater();
                // The name changed hands since: what the old owner says no longer counts.
                if (owner != owner_) {
                    return;
                }
                inFlight_ = false;
                answered(done->reply());
            });
}

void Notifier::Capabilities(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        const QDBusError error(reply);
        if (NoAnswer(error.type())) {
            Stall();
            return;
        }
        if (NoService(error.type())) {
            if (stalled_) {
                probe_->start(probeEveryMs_);
            } else {
                // Nobody to tell: these notices are dropped, and the next one asks again.
                SayOff(QStringLiteral("%1 (%2)").arg(error.message(), error.name()));
                waiting_.clear();
            }
            return;
        }
    }
    // A service that cannot list what it does is taken to show plain text.
    const QStringList capabilities = reply.type() == QDBusMessage::ReplyMessage
                                         ? qdbus_cast<QStringList>(reply.arguments().value(0))
                                         : QStringList();
    markup_ = capabilities.contains(QStringLiteral("body-markup"));
    sound_ = capabilities.contains(QStringLiteral("sound"));
    capabilitiesKnown_ = true;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        SayOn();
    }
    stalled_ = false;
    probe_->stop();
    Pump();
}

void Notifier::Notified(const lunvestra::Notice& notice, uint replacesId, const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // What it was to take the place of still shows, under its own id.
        if (replacesId != 0) {
            ids_[notice.serial] = replacesId;
        }
        const QDBusError error(reply);
        if (NoAnswer(error.type())) {
            Stall();
            return;
        }
        SayOff(QStringLiteral("%1 (%2)").arg(error.message(), error.name()));
        // The next notice asks the service (or its successor) again what it can show.
        capabilitiesKnown_ = false;
    } else {
        SayOn();
        const uint id = reply.arguments().value(0).toUInt();
        ids_[notice.serial] = id;
        emit Delivered(notice.serial, id);
    }
    Pump();
}

void Notifier::Stall()
{
    stalled_ = true;
    off_ = true;
    if (!saidStalled_) {
        saidStalled_ = true;
        lunvestra::SystemConsole().ErrorLine(
            "lunvestra: the notification service did not answer within " +
            QString::number(callTimeoutMs_ / 1000.0).toStdString() +
            " s; notifications wait until it answers again");
    }
    if (!waiting_.empty()) {
        probe_->start(probeEveryMs_);
    }
}

// While stalled: one cheap call that shows whether the service answers again.
void Notifier::Probe()
{
    if (!stalled_ || inFlight_ || waiting_.empty()) {
        return;
    }
    Call(ServiceCall(QStringLiteral("GetCapabilities")),
         [this](const QDBusMessage& reply) { Capabilities(reply); });
}

// Another program took the service's name (or it was given up): what was asked of the old
// owner is forgotten, and a new owner gets what waits at once.
void Notifier::OwnerChanged(const QString& newOwner)
{
    ++owner_;
    inFlight_ = false;
    capabilitiesKnown_ = false;
    // The ids were the old owner's: a new one shows none of its notices.
    ids_.clear();
    meant_.clear();
    sending_ = 0;
    if (!newOwner.isEmpty()) {
        stalled_ = false;
        probe_->stop();
        if (waiting_.empty()) {
            Prepare();
        }
        Pump();
    }
}
