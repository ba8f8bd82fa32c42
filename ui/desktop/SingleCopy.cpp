#include "ui/desktop/SingleCopy.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <algorithm>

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
        const QByteArray token = qgetenv(name);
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

QString Errno(const QByteArray& path)
{
    return QStringLiteral("%1: %2").arg(QFile::decodeName(path),
                                        QFile::decodeName(std::strerror(errno)));
}

enum class Rights { Exactly0700, NoneForOthers, Any };

// Why `st`, found at `path`, is not the user's own of the `kind` asked for (S_IFDIR, S_IFREG,
// S_IFSOCK) with the `rights` asked for; empty when it is.
QString NotOwn(const QByteArray& path, const struct stat& st, mode_t kind,
               Rights rights = Rights::Any)
{
    const QString name = QFile::decodeName(path);
    if ((st.st_mode & S_IFMT) != kind) {
        return QStringLiteral("%1 is not a %2")
            .arg(name, kind == S_IFDIR   ? QStringLiteral("directory")
                       : kind == S_IFREG ? QStringLiteral("regular file")
                                         : QStringLiteral("socket"));
    }
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("%1 belongs to another account (user id %2)")
            .arg(name)
            .arg(st.st_uid);
    }
    const mode_t mode = st.st_mode & 07777;
    if ((rights == Rights::Exactly0700 && mode != 0700) ||
        (rights == Rights::NoneForOthers && (mode & 077) != 0)) {
        return QStringLiteral("%1 is open to other users (mode %2)")
            .arg(name, QString::number(mode, 8).rightJustified(4, QLatin1Char('0')));
    }
    return {};
}

// The user's runtime directory when it is the user's own with mode 0700.
QString RuntimeDir()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!dir || dir[0] != '/' || ::stat(dir, &st) != 0 ||
        !NotOwn(QByteArray(dir), st, S_IFDIR, Rights::Exactly0700).isEmpty()) {
        return {};
    }
    return QFile::decodeName(dir);
}

// A directory of the user's own in the temporary directory, made when missing. Its name is
// known to anyone, so another account may have taken it first: it counts only when it is a
// real directory of the user's with no rights for others, in a parent nobody else can
// rename it in. Returns the directory, or sets `why`.
QString OwnTempDir(QString& why)
{
    const char* tmp = std::getenv("TMPDIR");
    const QByteArray parent = tmp && tmp[0] == '/' ? QByteArray(tmp) : QByteArray("/tmp");
    struct stat st {};
    if (::stat(parent.constData(), &st) != 0) {
        why = Errno(parent);
        return {};
    }
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) {
        why = QStringLiteral("%1 may be written by anyone and is not sticky")
                  .arg(QFile::decodeName(parent));
        return {};
    }
    const QByteArray dir = parent + "/lunvestra-" + QByteArray::number(::geteuid());
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
        why = Errno(dir);
        return {};
    }
    if (::lstat(dir.constData(), &st) != 0) {
        why = Errno(dir);
        return {};
    }
    why = NotOwn(dir, st, S_IFDIR, Rights::NoneForOthers);
    return why.isEmpty() ? QFile::decodeName(dir) : QString();
}

// The user id at the other end of a connected local socket, or -1.
long PeerUid(qintptr fd)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return -1;
    }
    return static_cast<long>(cred.uid);
}

}  // namespace

SingleCopy::SingleCopy(const QString& appDir, QObject* parent) : QObject(parent)
{
    const QString canonical = QFileInfo(appDir).canonicalFilePath();
    appDir_ = canonical.isEmpty() ? appDir : canonical;
    dir_ = RuntimeDir();
    QString why;
    if (dir_.isEmpty()) {
        dir_ = OwnTempDir(why);
    }
    if (dir_.isEmpty()) {
        distrust_ = why;
        return;
    }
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
    if (lockFd_ >= 0) {
        // Removed while still held, so no later copy can take a lock on a file about to go.
        ::unlink(QFile::encodeName(LockPath()).constData());
        ::close(lockFd_);
        lockFd_ = -1;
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
    std::fprintf(stderr, "lunvestra: starting without the single-copy guard: %s\n",
                 qPrintable(distrust_));
    return true;
}

bool SingleCopy::First()
{
    if (lockFd_ >= 0) {
        return true;
    }
    if (!Trusted()) {
        return Distrusted(distrust_);
    }
    // The kernel lets go of the lock when the copy ends, however it ends, so a crash leaves
    // no stale claim behind.
    const QByteArray lockPath = QFile::encodeName(LockPath());
    int fd = -1;
    // The copy that ends removes its lock file; a lock taken on a file that was removed
    // meanwhile counts for nothing, so it is taken again on the file now at the path.
    for (int attempt = 0; attempt < 5; ++attempt) {
        fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                    0600);
        if (fd < 0) {
            return Distrusted(Errno(lockPath));
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0) {
            const QString why = Errno(lockPath);
            ::close(fd);
            return Distrusted(why);
        }
        // Another account's lock, even one only root could have put here, proves nothing.
        if (const QString why = NotOwn(lockPath, held, S_IFREG); !why.isEmpty()) {
            ::close(fd);
            return Distrusted(why);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const bool held_elsewhere = errno == EWOULDBLOCK;
            const QString why = Errno(lockPath);
            ::close(fd);
            return held_elsewhere ? false : Distrusted(why);
        }
        struct stat named {};
        if (::stat(lockPath.constData(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            break;
        }
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        return true;
    }
    lockFd_ = fd;
    // Only the lock's holder gets here, so whatever of the user's own a copy that crashed
    // left at the socket's name is stale; another account's is not ours to judge.
    const QByteArray socketPath = QFile::encodeName(SocketPath());
    struct stat st {};
    if (::lstat(socketPath.constData(), &st) == 0) {
        if (st.st_uid != ::geteuid()) {
            Release();
            return Distrusted(NotOwn(socketPath, st, st.st_mode & S_IFMT));
        }
        QLocalServer::removeServer(SocketPath());
    }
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
        // Only the user's own copies may bring the window forward.
        if (const long uid = PeerUid(peer->socketDescriptor());
            uid != static_cast<long>(::geteuid())) {
            std::fprintf(stderr,
                         "lunvestra: ignored a request to show the window from user id %ld\n", uid);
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
        struct stat st {};
        if (::lstat(socketPath.constData(), &st) == 0) {
            if (const QString why = NotOwn(socketPath, st, S_IFSOCK); !why.isEmpty()) {
                Distrusted(why);
                return std::nullopt;
            }
        }
        QLocalSocket socket;
        socket.connectToServer(SocketPath());
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) {
            if (const long uid = PeerUid(socket.socketDescriptor());
                uid != static_cast<long>(::geteuid())) {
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
                                    "already running in %1; showed its window, but "
                                    "the desktop kept the focus elsewhere")
                                    .arg(appDir_);
                std::fprintf(stderr, "lunvestra: %s\n", qPrintable(report_));
                return 0;
            }
        }
        QThread::msleep(50);
    }
    std::fprintf(stderr,
                 "lunvestra: a copy in %s holds the lock %s but did not answer; not starting "
                 "another\n",
                 qPrintable(appDir_), qPrintable(LockPath()));
    return 1;
}
