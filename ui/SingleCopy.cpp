#include "ui/SingleCopy.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char ShowRequest[] = "show\n";
constexpr char ShowAnswer[] = "shown\n";

// The user's own runtime directory (XDG_RUNTIME_DIR, else one Qt makes private to the user),
// so no other user can take the names or answer in the first copy's place.
QString RuntimeDir()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return dir.isEmpty() ? QDir::tempPath() : dir;
}

}  // namespace

SingleCopy::SingleCopy(const QString& appDir, QObject* parent) : QObject(parent)
{
    const QString canonical = QFileInfo(appDir).canonicalFilePath();
    appDir_ = canonical.isEmpty() ? appDir : canonical;
    const QByteArray hash =
        QCryptographicHash::hash(appDir_.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    base_ = RuntimeDir() + QStringLiteral("/lunvestra-") + QString::fromLatin1(hash);
}

SingleCopy::~SingleCopy()
{
    if (server_) {
        server_->close();
    }
    if (lockFd_ >= 0) {
        // Removed while still held, so no later copy can take a lock on a file about to go.
        ::unlink(QFile::encodeName(LockPath()).constData());
        ::close(lockFd_);
    }
}

bool SingleCopy::First()
{
    if (lockFd_ >= 0) {
        return true;
    }
    // The kernel lets go of the lock when the copy ends, however it ends, so a crash leaves
    // no stale claim behind.
    const QByteArray lockPath = QFile::encodeName(LockPath());
    int fd = -1;
    // The copy that ends removes its lock file; a lock taken on a file that was removed
    // meanwhile counts for nothing, so it is taken again on the file now at the path.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "lunvestra: cannot tell whether another copy runs (%s: %s)\n",
                         lockPath.constData(), std::strerror(errno));
            return true;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(lockPath.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            break;
        }
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        return true;
    }
    lockFd_ = fd;
    // Only the lock's holder gets here, so a socket left by a copy that crashed is stale.
    QLocalServer::removeServer(SocketPath());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &SingleCopy::Answer);
    if (!server_->listen(SocketPath())) {
        std::fprintf(stderr, "lunvestra: later copies cannot reach this one (%s)\n",
                     qPrintable(server_->errorString()));
    }
    return true;
}

void SingleCopy::Answer()
{
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                return;
            }
            if (peer->readLine(64) == ShowRequest && show_) {
                show_();
            }
            peer->write(ShowAnswer);
            peer->flush();
            peer->disconnectFromServer();
        });
    }
}

int SingleCopy::HandOver()
{
    // The first copy may still be starting; it listens soon after it took the lock.
    const QDeadlineTimer deadline(3000);
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            socket.write(ShowRequest);
            socket.flush();
            while (!socket.canReadLine() &&
                   socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            }
            if (socket.readLine(64) == ShowAnswer) {
                std::fprintf(stderr,
                             "lunvestra: already running in %s; showed its window instead\n",
                             qPrintable(appDir_));
                return 0;
            }
        }
        QThread::msleep(50);
    }
    std::fprintf(stderr, "lunvestra: already running in %s, but it did not answer\n",
                 qPrintable(appDir_));
    return 1;
}
