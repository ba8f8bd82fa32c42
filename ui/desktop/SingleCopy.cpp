#include "ui/desktop/SingleCopy.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/IoError.h"
#include "platform/PeerCredentials.h"
#include "platform/PrivateDirectory.h"
#include "platform/ProcessRights.h"

namespace {

// "show", then a blank and the later copy's activation token when it has one.
constexpr char ShowRequest[] = "show";
// The window was shown and is in front now, or the desktop left the focus elsewhere.
constexpr char ShownInFront[] = "shown in-front\n";
constexpr char ShownBehind[] = "shown behind\n";
// How long the first copy waits for the desktop to put its window in front.
constexpr int FrontWaitMs = 1000;
constexpr int RequestMax = 4096;

// The token the launcher gave this copy to bring a window forward: XDG_ACTIVATION_TOKEN
// (Wayland's xdg-activation), else DESKTOP_STARTUP_ID (X11 startup notification). One that
// would not stay one word on the request line is none.
QByteArray ActivationToken()
{
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = lunvestra::SystemProcessCalls().GetEnvironment(name);
        const QByteArray token(value != nullptr ? value : "");
        if (token.isEmpty()) {
            continue;
        }
        const bool word =
            token.size() < RequestMax - 16 &&
            std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < 127; });
        return word ? token : QByteArray();
    }
    return {};
}

int64_t MyUid()
{
    return lunvestra::SystemDirectoryCalls().EffectiveUid();
}

// Why the name at `path` is not the user's own `kind`; empty when it is, or when it is missing.
QString NotOwnNode(const QByteArray& path, lunvestra::PathNode::Kind kind)
{
    const lunvestra::PathNode node = lunvestra::SystemDirectoryCalls().Look(path.toStdString());
    if (node.kind == lunvestra::PathNode::Missing && node.error == 0) {
        return {};
    }
    return QFile::decodeName(
        lunvestra::NotOwn(path.toStdString(), node, kind, false, MyUid()).c_str());
}

void Say(const QString& line)
{
    lunvestra::SystemConsole().ErrorLine(line.toStdString());
}

}  // namespace

SingleCopy::SingleCopy(const QString& appDir, QObject* parent) : QObject(parent)
{
    const QString canonical = QFileInfo(appDir).canonicalFilePath();
    appDir_ = canonical.isEmpty() ? appDir : canonical;
    const lunvestra::PrivateDirectoryChoice place = lunvestra::ChoosePrivateDirectory();
    if (place.directory.empty()) {
        distrust_ = QFile::decodeName(place.why.c_str());
        return;
    }
    dir_ = QFile::decodeName(place.directory.c_str());
    const QByteArray hash =
        QCryptographicHash::hash(appDir_.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    base_ = dir_ + QStringLiteral("/lunvestra-") + QString::fromLatin1(hash);
}

SingleCopy::~SingleCopy()
{
    Release();
}

void SingleCopy::Release()
{
    if (server_) {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lock_) {
        // Removed while still held, so no later copy can take a lock on a file about to go.
        lunvestra::SystemFileSystem().Remove(QFile::encodeName(LockPath()).toStdString());
        lock_.reset();
    }
}

bool SingleCopy::Distrusted(const QString& why)
{
    if (distrust_.isEmpty()) {
        distrust_ = why;
    }
    if (saidDistrust_) {
        return true;
    }
    saidDistrust_ = true;
    Say(QStringLiteral("lunvestra: starting without the single-copy guard: ") + distrust_);
    return true;
}

bool SingleCopy::First()
{
    if (lock_) {
        return true;
    }
    if (!Trusted()) {
        return Distrusted(distrust_);
    }
    // The kernel lets go of the lock when the copy ends, however it ends, so a crash leaves
    // no stale claim behind.
    const std::string lockPath = QFile::encodeName(LockPath()).toStdString();
    try {
        lock_ = lunvestra::TakeLockFile(lockPath, 0);
    } catch (const lunvestra::IoError& e) {
        if (e.errnum() == EWOULDBLOCK) {
            return false;
        }
        // The routine's own reasons name the lock; the system's do not.
        const std::string reason = e.reason();
        return Distrusted(QFile::decodeName(
            (reason.rfind(lockPath, 0) == 0 ? reason : lockPath + ": " + reason).c_str()));
    }
    // Only the lock's holder gets here, so whatever of the user's own a copy that crashed
    // left at the socket's name is stale; another account's is not ours to judge.
    const QByteArray socketPath = QFile::encodeName(SocketPath());
    const lunvestra::PathNode node =
        lunvestra::SystemDirectoryCalls().Look(socketPath.toStdString());
    if (node.kind != lunvestra::PathNode::Missing) {
        if (node.uid != MyUid()) {
            Release();
            return Distrusted(QFile::decodeName(
                lunvestra::NotOwn(socketPath.toStdString(), node, node.kind, false, MyUid())
                    .c_str()));
        }
        QLocalServer::removeServer(SocketPath());
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleCopy::Answer);
    if (!server_->listen(SocketPath())) {
        Say(QStringLiteral("lunvestra: later copies cannot reach this one (%1)")
                .arg(server_->errorString()));
    }
    return true;
}

void SingleCopy::Answer()
{
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        // Only the user's own copies may bring the window forward.
        if (const int64_t uid = lunvestra::PeerUid(static_cast<int>(peer->socketDescriptor()));
            uid != MyUid()) {
            Say(QStringLiteral("lunvestra: ignored a request to show the window from user id %1")
                    .arg(uid));
            peer->abort();
            continue;
        }
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > RequestMax) {
                    peer->abort();
                }
                return;
            }
            disconnect(peer, &QLocalSocket::readyRead, this, nullptr);
            const QByteArray line = peer->readLine(RequestMax).trimmed();
            const qsizetype blank = line.indexOf(' ');
            if (line.left(blank < 0 ? line.size() : blank) != ShowRequest) {
                peer->abort();
                return;
            }
            if (show_) {
                show_(blank < 0 ? QString() : QString::fromLatin1(line.mid(blank + 1)));
            }
            AnswerWhenInFront(peer, QDeadlineTimer(FrontWaitMs));
        });
    }
}

// The answer tells the later copy what really happened: the desktop may keep the focus where
// it is (focus-stealing prevention, a token it did not take), and says so only by not
// activating the window.
void SingleCopy::AnswerWhenInFront(QLocalSocket* peer, QDeadlineTimer deadline)
{
    const bool inFront = !inFront_ || inFront_();
    if (!inFront && !deadline.hasExpired()) {
        QTimer::singleShot(20, peer, [this, peer, deadline] { AnswerWhenInFront(peer, deadline); });
        return;
    }
    peer->write(inFront ? ShownInFront : ShownBehind);
    peer->flush();
    peer->disconnectFromServer();
}

std::optional<int> SingleCopy::HandOver()
{
    const QByteArray socketPath = QFile::encodeName(SocketPath());
    // The first copy may still be starting; it listens soon after it took the lock.
    const QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        if (const QString why = NotOwnNode(socketPath, lunvestra::PathNode::Socket);
            !why.isEmpty()) {
            Distrusted(why);
            return std::nullopt;
        }
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            if (const int64_t uid = lunvestra::PeerUid(static_cast<int>(socket.socketDescriptor()));
                uid != MyUid()) {
                Distrusted(QStringLiteral("the copy answering on %1 runs as user id %2")
                               .arg(SocketPath())
                               .arg(uid));
                return std::nullopt;
            }
            const QByteArray token = ActivationToken();
            socket.write(QByteArray(ShowRequest) + (token.isEmpty() ? "" : " " + token) + "\n");
            socket.flush();
            // The first copy answers once its window is in front, or after FrontWaitMs.
            const QDeadlineTimer answer(
                std::max<qint64>(deadline.remainingTime(), FrontWaitMs + 2000));
            while (!socket.canReadLine() &&
                   socket.waitForReadyRead(static_cast<int>(answer.remainingTime()))) {
            }
            const QByteArray said = socket.readLine(64);
            if (said == ShownInFront || said == ShownBehind) {
                report_ = said == ShownInFront
                              ? QStringLiteral(
                                    "already running in %1; brought its window to "
                                    "the front instead")
                                    .arg(appDir_)
                              : QStringLiteral(
                                    "already running in %1; asked for its window to "
                                    "come to the front, but the desktop did not make it "
                                    "the active window")
                                    .arg(appDir_);
                Say(QStringLiteral("lunvestra: ") + report_);
                return 0;
            }
        }
        QThread::msleep(50);
    }
    Say(QStringLiteral("lunvestra: a copy in %1 holds the lock %2 but did not answer; not starting "
                       "another")
            .arg(appDir_, LockPath()));
    return 1;
}
