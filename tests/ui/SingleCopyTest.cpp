#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/IoError.h"
#include "support/Precondition.h"
#include "ui/desktop/SingleCopy.h"

namespace {

// A later copy for `dir` hands over on its own thread, as it would block in its own process,
// while this thread's event loop lets the first copy answer. Returns its exit status, and in
// `report` what it said.
int LaterCopyHandsOver(const QString& dir, QString* report = nullptr)
{
    SingleCopy later(dir);
    // -2 means the claim was free, so there was nobody to hand over to. Asking First() here is
    // also what settles that this object is the later one.
    if (later.First()) {
        return -2;
    }
    // -1 marks a thread that has not finished, which the wait below polls for; -3 stands for a
    // hand-over that ended without a status.
    std::atomic<int> status{-1};
    std::thread handOver([&] { status = later.HandOver().value_or(-3); });
    // HandOver gives up on its own within seconds, so the status tells the outcome either way.
    static_cast<void>(QTest::qWaitFor([&] { return status != -1; }, 10000));
    // The join must come before Report() is read and before `later` goes out of scope, since the
    // thread works on that same object.
    handOver.join();
    if (report) {
        *report = later.Report();
    }
    return status;
}

// The store's lock files in `dir` that this process has open.
QStringList HeldStoreLocks(const QString& dir)
{
    QStringList held;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        const QFileInfo target(QFile::symLinkTarget(fds.filePath(fd)));
        if (target.path() == dir && target.fileName().startsWith(QStringLiteral("store-")) &&
            target.fileName().endsWith(QStringLiteral(".lock")) &&
            !held.contains(target.filePath())) {
            held.push_back(target.filePath());
        }
    }
    return held;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The result is 0 when
// nothing has that name, and otherwise includes the file type bits, so callers mask it with 07777
// to compare permissions.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

// A second real account on the machine for the length of a test, removed afterwards.
class SecondAccount {
public:
    SecondAccount()
    {
        // The process id in the name keeps test programs running at the same time from fighting
        // over one account.
        const QString name = QStringLiteral("lvsq%1").arg(::getpid());
        // Other tests may hold the account files' lock for a moment.
        for (int attempt = 0; attempt < 20 && uid_ < 0; ++attempt) {
            QProcess::execute(QStringLiteral("useradd"),
                              {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                               "--user-group", name});
            // The account database decides, not useradd's exit status. Since name_ is set only on
            // success, the destructor knows whether there is an account to remove.
            if (const struct passwd* pw = ::getpwnam(name.toLocal8Bit().constData())) {
                uid_ = static_cast<long>(pw->pw_uid);
                gid_ = pw->pw_gid;
                name_ = name;
            } else {
                QThread::msleep(100);
            }
        }
    }
    ~SecondAccount()
    {
        // An empty name_ skips the loop, so nothing is deleted when no account was made. Otherwise
        // userdel gets up to 20 tries, 100 ms apart.
        for (int attempt = 0; attempt < 20 && !name_.isEmpty(); ++attempt) {
            if (QProcess::execute(QStringLiteral("userdel"), {name_}) == 0) {
                break;
            }
            QThread::msleep(100);
        }
    }
    bool Exists() const { return uid_ >= 0; }
    uid_t Uid() const { return static_cast<uid_t>(uid_); }

    // Runs `body` in a child process as this account; returns the child's id.
    pid_t Run(const std::function<int()>& body) const
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The order matters: groups and group id go first, because giving up root's user id
            // would also give up the right to change them. Setting real, effective and saved ids
            // leaves the child no way back to root. Status 99 tells a failed switch from a result
            // of `body`. The child leaves through _exit so that it runs none of the destructors it
            // inherited, which would delete the parent's account and directories.
            const bool dropped = ::setgroups(0, nullptr) == 0 &&
                                 ::setresgid(gid_, gid_, gid_) == 0 &&
                                 ::setresuid(Uid(), Uid(), Uid()) == 0;
            ::_exit(dropped ? body() : 99);
        }
        return pid;
    }

private:
    QString name_;
    // Signed, unlike uid_t, so that -1 can mean that no account was made.
    long uid_ = -1;
    gid_t gid_ = 0;
};

// Declares `name`, a second account for the test, or fails or skips the test without one.
#define SECOND_ACCOUNT(name)                                           \
    if (::geteuid() != 0) {                                            \
        LUNVESTRA_QMISSING("a second account needs root to make");     \
    }                                                                  \
    SecondAccount name;                                                \
    if (!name.Exists()) {                                              \
        LUNVESTRA_QMISSING("useradd could not make a second account"); \
    }

// The exit status of child `pid` once it ended within `ms`, else -1 (it is then killed).
int Reap(pid_t pid, int ms)
{
    int status = 0;
    // Polling with WNOHANG inside qWaitFor keeps this process's event loop turning, so a first
    // copy living here can deal with the child's request while the test waits for the child.
    const bool ended = QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, ms);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // A child ended by a signal also gives -1, so a crash is never mistaken for an exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sockaddr_un Address(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and at most its size less one is copied, so the path stays
    // terminated: with Linux's 108-byte sun_path, up to 107 bytes are taken.
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(),
                std::min(sizeof address.sun_path - 1, static_cast<size_t>(bytes.size())));
    return address;
}

}  // namespace

class SingleCopyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void oneCopyPerDirectoryAndSideBySideElsewhere();
    void aLaterCopyShowsTheFirstOnesWindow();
    void aCopyThatEndedLeavesNoClaim();
    void init();
    void theLaterCopysActivationTokenReachesTheFirst_data();
    void theLaterCopysActivationTokenReachesTheFirst();
    void theLaterCopySaysWhetherTheWindowCameToTheFront();
    void livesInTheRuntimeDirectoryOnlyWhenItIsTheUsersOwn_data();
    void livesInTheRuntimeDirectoryOnlyWhenItIsTheUsersOwn();
    void theGuardAndTheStoreChooseTheSamePrivateDirectory_data();
    void theGuardAndTheStoreChooseTheSamePrivateDirectory();
    void anotherAccountsNamesAreRefused();
    void peersOfAnotherAccountAreRefusedOnBothEnds();
    void anotherAccountThatTookTheTemporaryNameLeavesTheProgramGuarded();

private:
    // The path the tests expect for the fallback directory: the temporary directory plus the
    // effective user id, so "lunvestra-0" for root. It has to match the name SingleCopy picks, as
    // the tests compare it with Directory().
    QString OwnFallback() const
    {
        return shared_.path() + QStringLiteral("/lunvestra-%1").arg(::geteuid());
    }

    QString HomeCache() const { return home_.path() + QStringLiteral("/.cache/lunvestra"); }

    QTemporaryDir runtime_;
    QTemporaryDir apps_;
    QTemporaryDir home_;
    // Stands in for /tmp: writable by all, sticky.
    QTemporaryDir sharedParent_;
    // Must be declared after sharedParent_, whose path its initializer uses; it is then also
    // destroyed first.
    QTemporaryDir shared_{sharedParent_.filePath("tmp-XXXXXX")};
};

void SingleCopyTest::initTestCase()
{
    QVERIFY(shared_.isValid());
    // The second account must reach what it squats.
    QVERIFY(::chmod(QFile::encodeName(sharedParent_.path()).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(shared_.path()).constData(), 01777) == 0);
    // A runtime directory with any access for group or others is passed over, so without exactly
    // these rights the tests would end up in the fallback instead.
    QVERIFY(QFile::setPermissions(
        runtime_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    QVERIFY(QDir(apps_.path()).mkpath("a"));
    QVERIFY(QDir(apps_.path()).mkpath("b"));
    QVERIFY(QFile::link(apps_.filePath("a"), apps_.filePath("link-to-a")));
}

void SingleCopyTest::oneCopyPerDirectoryAndSideBySideElsewhere()
{
    SingleCopy first(apps_.filePath("a") + "/");
    QVERIFY(first.First());
    QVERIFY2(first.First(), "asking again keeps the claim");
    QVERIFY(first.LockPath().startsWith(runtime_.path() + "/lunvestra/"));

    SingleCopy same(apps_.filePath("a"));
    QVERIFY(!same.First());
    SingleCopy throughLink(apps_.filePath("link-to-a") + "/");
    QVERIFY(!throughLink.First());
    SingleCopy elsewhere(apps_.filePath("b") + "/");
    QVERIFY(elsewhere.First());
}

void SingleCopyTest::aLaterCopyShowsTheFirstOnesWindow()
{
    SingleCopy first(apps_.filePath("a") + "/");
    QVERIFY(first.First());
    int shown = 0;
    first.OnShowRequest([&](const QString&) { ++shown; });

    QCOMPARE(LaterCopyHandsOver(apps_.filePath("a") + "/"), 0);
    QCOMPARE(shown, 1);
}

void SingleCopyTest::aCopyThatEndedLeavesNoClaim()
{
    QString socket;
    QString lock;
    {
        // The inner scope ends this copy, while its paths are kept outside to look at what
        // remains.
        SingleCopy first(apps_.filePath("b") + "/");
        QVERIFY(first.First());
        socket = first.SocketPath();
        QVERIFY(QFile::exists(socket));
        lock = first.LockPath();
        QVERIFY(QFile::exists(lock));
    }
    QVERIFY2(!QFile::exists(lock), "a copy that ends takes its lock file with it");
    // A socket left behind, as by a copy that crashed, does not stop the next one.
    QLocalServer stale;
    QVERIFY(stale.listen(socket));
    stale.close();
    // Closing the server takes its socket's name away again, so a plain file is put there: the
    // name is in use but nobody listens behind it.
    QFile leftover(socket);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    SingleCopy next(apps_.filePath("b") + "/");
    QVERIFY(next.First());
    // Claiming is not enough; the new copy must also be reachable at the name that was occupied.
    int shown = 0;
    next.OnShowRequest([&](const QString&) { ++shown; });
    QCOMPARE(LaterCopyHandsOver(apps_.filePath("b") + "/"), 0);
    QCOMPARE(shown, 1);
}

void SingleCopyTest::init()
{
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    qputenv("TMPDIR", shared_.path().toUtf8());
    qputenv("HOME", home_.path().toUtf8());
    QDir(OwnFallback()).removeRecursively();
    QFile::remove(OwnFallback());
    QDir(home_.filePath(".cache")).removeRecursively();
}

void SingleCopyTest::livesInTheRuntimeDirectoryOnlyWhenItIsTheUsersOwn_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<int>("mode");
    // `used` tells whether the runtime directory is expected to be taken. Only 0700 qualifies:
    // 0750, for example, still lets the group read and enter it.
    QTest::addColumn<bool>("used");
    QTest::newRow("the user's own, mode 0700") << "own" << 0700 << true;
    QTest::newRow("open to the group") << "own" << 0750 << false;
    QTest::newRow("open to all") << "own" << 0777 << false;
    QTest::newRow("unset") << "unset" << 0700 << false;
    QTest::newRow("a relative path") << "relative" << 0700 << false;
}

// A runtime directory that is not the user's alone is passed over for a directory of the
// user's own that the program makes, with mode 0700, in the temporary directory; in one that
// is, the program keeps a directory of its own.
void SingleCopyTest::livesInTheRuntimeDirectoryOnlyWhenItIsTheUsersOwn()
{
    QFETCH(QString, runtime);
    QFETCH(int, mode);
    QFETCH(bool, used);
    QTemporaryDir dir;
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), static_cast<mode_t>(mode)) == 0);
    if (runtime == "unset") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        qputenv("XDG_RUNTIME_DIR", runtime == "relative" ? QByteArray("run") : dir.path().toUtf8());
    }

    SingleCopy copy(apps_.filePath("a"));
    QVERIFY2(copy.First(), qPrintable(copy.Distrust()));
    QVERIFY(copy.Trusted());
    QVERIFY(copy.Guarding());
    QCOMPARE(copy.Directory(), used ? dir.path() + "/lunvestra" : OwnFallback());
    QVERIFY(copy.LockPath().startsWith(copy.Directory() + "/"));
    QCOMPARE(ModeOf(OwnFallback()) & 07777, used ? 0u : 0700u);
    SingleCopy later(apps_.filePath("a"));
    QVERIFY(!later.First());
}

void SingleCopyTest::theGuardAndTheStoreChooseTheSamePrivateDirectory_data()
{
    QTest::addColumn<QString>("runtime");
    QTest::addColumn<QString>("tmp");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("the runtime directory") << "own"
                                           << "set"
                                           << "set"
                                           << "runtime";
    QTest::newRow("a link as the runtime directory") << "link"
                                                     << "set"
                                                     << "set"
                                                     << "tmp";
    QTest::newRow("a runtime directory the group may enter") << "0750"
                                                             << "set"
                                                             << "set"
                                                             << "tmp";
    QTest::newRow("TMPDIR alone") << "unset"
                                  << "set"
                                  << "set"
                                  << "tmp";
    QTest::newRow("neither: /tmp") << "unset"
                                   << "unset"
                                   << "set"
                                   << "/tmp";
    QTest::newRow("TMPDIR's name taken by a link") << "unset"
                                                   << "link"
                                                   << "set"
                                                   << "home";
    QTest::newRow("TMPDIR's name open to others") << "unset"
                                                  << "0755"
                                                  << "set"
                                                  << "home";
    QTest::newRow("TMPDIR's name a file") << "unset"
                                          << "file"
                                          << "set"
                                          << "home";
    QTest::newRow("TMPDIR anyone may write, not sticky") << "unset"
                                                         << "0777"
                                                         << "set"
                                                         << "home";
    QTest::newRow("TMPDIR the group may write, not sticky") << "unset"
                                                            << "0770"
                                                            << "set"
                                                            << "home";
    QTest::newRow("no place at all") << "unset"
                                     << "file"
                                     << "unset"
                                     << "";
}

// The store's locks and the single-copy guard live in one directory, chosen by one policy: the
// user's own, no link, closed to group and others, in a parent nobody else may rename it in.
void SingleCopyTest::theGuardAndTheStoreChooseTheSamePrivateDirectory()
{
    QFETCH(QString, runtime);
    QFETCH(QString, tmp);
    QFETCH(QString, home);
    QFETCH(QString, chosen);
    QTemporaryDir place;
    const QString runtimeDir = place.filePath("run");
    QVERIFY(QDir().mkdir(runtimeDir));
    QVERIFY(::chmod(QFile::encodeName(runtimeDir).constData(), runtime == "0750" ? 0750 : 0700) ==
            0);
    if (runtime == "unset") {
        qunsetenv("XDG_RUNTIME_DIR");
    } else if (runtime == "link") {
        QVERIFY(QFile::link(runtimeDir, place.filePath("run-link")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(place.filePath("run-link")));
    } else {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
    }
    // TMPDIR is a sticky directory anyone may write, as /tmp is, unless the row says otherwise.
    const QString tmpDir = place.filePath("tmp");
    QVERIFY(QDir().mkdir(tmpDir));
    const mode_t tmpMode = tmp == "0777" ? 0777 : tmp == "0770" ? 0770 : 01777;
    QVERIFY(::chmod(QFile::encodeName(tmpDir).constData(), tmpMode) == 0);
    const QString tmpName = tmpDir + QStringLiteral("/lunvestra-%1").arg(::geteuid());
    if (tmp == "unset") {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", QFile::encodeName(tmpDir));
    }
    if (tmp == "link") {
        QVERIFY(QFile::link(runtimeDir, tmpName));
    } else if (tmp == "0755") {
        QVERIFY(QDir().mkdir(tmpName));
        QVERIFY(::chmod(QFile::encodeName(tmpName).constData(), 0755) == 0);
    } else if (tmp == "file") {
        QFile file(tmpName);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    if (home == "unset") {
        qunsetenv("HOME");
    }
    const QString expected = chosen == "runtime" ? runtimeDir + "/lunvestra"
                             : chosen == "tmp"   ? tmpName
                             : chosen == "/tmp"
                                 ? QStringLiteral("/tmp/lunvestra-%1").arg(::geteuid())
                             : chosen == "home" ? HomeCache()
                                                : QString();

    SingleCopy copy(apps_.filePath("a"));
    QCOMPARE(copy.Directory(), expected);
    QVERIFY(copy.First());
    QCOMPARE(copy.Guarding(), !expected.isEmpty());
    QCOMPARE(copy.Trusted(), !expected.isEmpty());
    if (!expected.isEmpty()) {
        QCOMPARE(QFileInfo(copy.LockPath()).path(), expected);
        QCOMPARE(ModeOf(expected) & 07777, 0700u);
    } else {
        QVERIFY2(copy.Distrust().contains(tmpName), qPrintable(copy.Distrust()));
        SingleCopy later(apps_.filePath("a"));
        QVERIFY2(later.First(), "an untrusted guard never stops a copy");
    }

    // The store's lock for a file in the same application directory.
    const std::string ini = QFile::encodeName(apps_.filePath("a/lunvestra.ini")).toStdString();
    try {
        const std::unique_ptr<lunvestra::FileLock> lock =
            lunvestra::SystemFileSystem().LockForWriting(ini, 1000);
        QVERIFY2(!expected.isEmpty(), "the store locked where the guard found no place");
        // Only the lock this process holds goes: in /tmp the others are those of tests and
        // programs running beside this one, and removing one that is held would let a second
        // writer lock a new file of that name while the first still writes.
        const QStringList stores = HeldStoreLocks(expected);
        QVERIFY2(!stores.isEmpty(), qPrintable(QDir(expected).entryList().join(' ')));
        for (const QString& path : stores) {
            QFile::remove(path);
        }
    } catch (const lunvestra::IoError& e) {
        QVERIFY2(expected.isEmpty(), e.what());
        QCOMPARE(e.errnum(), EPERM);
        QCOMPARE(QString::fromStdString(e.reason()),
                 QStringLiteral("no private directory for the lock: ") + copy.Distrust());
    }
    // /tmp/lunvestra-UID stays: other programs of the user's may have their locks there.
    qputenv("HOME", home_.path().toUtf8());
}

// Names another account made: the fallback directory itself, a runtime directory, a lock and
// a socket in the user's directory (which only root could put there).
void SingleCopyTest::anotherAccountsNamesAreRefused()
{
    SECOND_ACCOUNT(other);
    const QByteArray fallback = QFile::encodeName(OwnFallback());
    const QByteArray theirs = QFile::encodeName(shared_.filePath("theirs"));
    QCOMPARE(Reap(other.Run([&] {
                 return ::mkdir(fallback.constData(), 0700) == 0 &&
                                ::mkdir(theirs.constData(), 0700) == 0
                            ? 0
                            : 1;
             }),
                  10000),
             0);

    qunsetenv("XDG_RUNTIME_DIR");
    qunsetenv("HOME");
    {
        SingleCopy copy(apps_.filePath("a"));
        QVERIFY(copy.First());
        QVERIFY(!copy.Guarding());
        QCOMPARE(copy.Distrust(), QStringLiteral("%1 belongs to another account (user id %2)")
                                      .arg(OwnFallback())
                                      .arg(other.Uid()));
    }
    qputenv("HOME", home_.path().toUtf8());

    // Their runtime directory is passed over; the fallback is then made anew.
    QVERIFY(QDir(OwnFallback()).removeRecursively());
    qputenv("XDG_RUNTIME_DIR", theirs);
    {
        SingleCopy copy(apps_.filePath("a"));
        QVERIFY(copy.First());
        QVERIFY(copy.Guarding());
        QCOMPARE(copy.Directory(), OwnFallback());
    }

    // A lock or a socket of theirs in the user's own directory.
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    for (const bool lock : {true, false}) {
        SingleCopy probe(apps_.filePath("b"));
        const QString path = lock ? probe.LockPath() : probe.SocketPath();
        if (lock) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const sockaddr_un address = Address(path);
            QVERIFY(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
            ::close(fd);
        }
        QVERIFY(::chown(QFile::encodeName(path).constData(), other.Uid(), static_cast<gid_t>(-1)) ==
                0);
        SingleCopy copy(apps_.filePath("b"));
        QVERIFY(copy.First());
        QVERIFY(!copy.Guarding());
        QVERIFY2(copy.Distrust().startsWith(path + " belongs to another account"),
                 qPrintable(copy.Distrust()));
        QVERIFY(QFile::remove(path));
    }
}

// The kernel tells each end who the other is: a copy that holds the lock but listens as
// another account gets no hand-over, and a request from another account shows nothing.
void SingleCopyTest::peersOfAnotherAccountAreRefusedOnBothEnds()
{
    SECOND_ACCOUNT(other);

    // The lock and the socket's name are the user's (taken before the account changes), but
    // the socket listens, and so answers, as the other account.
    SingleCopy names(apps_.filePath("a"));
    // Both paths are worked out before the fork, so the child needs only plain system calls.
    const QByteArray lockPath = QFile::encodeName(names.LockPath());
    const sockaddr_un address = Address(names.SocketPath());
    // The child writes a byte once it listens. Without that signal the later copy might look
    // before the lock is held or the socket answers.
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t impostor = ::fork();
    if (impostor == 0) {
        const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT, 0600);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The lock is taken and the socket bound while still the user, so both files have the
        // right owner. listen() comes after the change of account because Linux reports to a
        // connecting peer the credentials the listener had at that call.
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::setresuid(other.Uid(), other.Uid(), other.Uid()) != 0 || ::listen(fd, 4) != 0) {
            ::_exit(1);
        }
        [[maybe_unused]] const ssize_t said = ::write(ready[1], "r", 1);
        // Answers "shown" to whoever connects, as a genuine first copy would, until the parent
        // kills it. A later copy that went by the answer alone would take this for success.
        for (;;) {
            const int peer = ::accept(fd, nullptr, nullptr);
            char line[64];
            [[maybe_unused]] const ssize_t got = ::read(peer, line, sizeof line);
            [[maybe_unused]] const ssize_t answered = ::write(peer, "shown\n", 6);
            ::close(peer);
        }
    }
    ::close(ready[1]);
    // The parent has closed its own write end, so if the child fails while setting up, this read
    // returns 0 and the test fails instead of blocking forever.
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t{1});
    ::close(ready[0]);
    {
        SingleCopy later(apps_.filePath("a"));
        QVERIFY(!later.First());
        // An empty result, not status 0: the answer was refused, and Distrust() must name the
        // account that gave it.
        QCOMPARE(later.HandOver(), std::optional<int>());
        QVERIFY2(later.Distrust().contains(QStringLiteral("runs as user id %1").arg(other.Uid())),
                 qPrintable(later.Distrust()));
    }
    ::kill(impostor, SIGKILL);
    ::waitpid(impostor, nullptr, 0);
    // The killed child could not clean up, so its lock and socket files are removed before the
    // same directory is claimed for real.
    QFile::remove(names.LockPath());
    QFile::remove(names.SocketPath());

    // The other account reaches the first copy's socket through a link in a directory it can
    // enter, with the socket opened to all: only the credentials stand in its way.
    SingleCopy first(apps_.filePath("a"));
    QVERIFY(first.First());
    QVERIFY(first.Guarding());
    int shown = 0;
    first.OnShowRequest([&](const QString&) { ++shown; });
    const QString link = shared_.filePath("reach");
    // A hard link is a second name for the same socket, so it bypasses the closed runtime
    // directory, and the chmod below changes the socket itself. Both names must lie on one file
    // system.
    QVERIFY(::link(QFile::encodeName(first.SocketPath()).constData(),
                   QFile::encodeName(link).constData()) == 0);
    QVERIFY(::chmod(QFile::encodeName(link).constData(), 0777) == 0);
    const sockaddr_un reach = Address(link);
    // 0: answered "shown"; 1: no answer; 2: could not connect.
    const pid_t asker = other.Run([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&reach), sizeof reach) != 0) {
            return 2;
        }
        [[maybe_unused]] const ssize_t sent = ::write(fd, "show\n", 5);
        pollfd wait{fd, POLLIN, 0};
        char answer[16] = {};
        // A connection closed without an answer makes poll return 1 and read return 0, so it
        // counts as no answer, just like 3 seconds of silence. That limit is shorter than Reap's
        // 10 seconds, so the child reports by itself before it would be killed.
        if (::poll(&wait, 1, 3000) != 1 || ::read(fd, answer, sizeof answer - 1) <= 0) {
            return 1;
        }
        return std::strcmp(answer, "shown\n") == 0 ? 0 : 1;
    });
    // 1 and not 2: the connection was made, so it was the first copy that withheld the answer, not
    // file permissions that kept the child out.
    QCOMPARE(Reap(asker, 10000), 1);
    QCOMPARE(shown, 0);
    QFile::remove(link);
    // The user's own copy is still answered.
    QCOMPARE(LaterCopyHandsOver(apps_.filePath("a")), 0);
    QCOMPARE(shown, 1);
}

// Another account that takes the program's name in the temporary directory first gains nothing:
// the monitor starts, guarded in the home's cache, where its store keeps its locks too.
void SingleCopyTest::anotherAccountThatTookTheTemporaryNameLeavesTheProgramGuarded()
{
    SECOND_ACCOUNT(other);
    const QByteArray fallback = QFile::encodeName(OwnFallback());
    QCOMPARE(
        Reap(other.Run([&] { return ::mkdir(fallback.constData(), 0700) == 0 ? 0 : 1; }), 10000),
        0);
    QTemporaryDir app;
    const QString program = app.filePath("lunvestra");
    QVERIFY(QFile::copy(QStringLiteral(LUNVESTRA_PROGRAM), program));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("XDG_RUNTIME_DIR");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.insert("TMPDIR", shared_.path());
    env.insert("HOME", home_.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess run;
    run.setProcessEnvironment(env);
    run.start(program);
    QVERIFY(run.waitForStarted());
    QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(app.filePath("lunvestra.log")); }, 20000),
             "the program did not start");
    QCOMPARE(run.state(), QProcess::Running);
    const QStringList held = QDir(HomeCache()).entryList({"lunvestra-*.socket"}, QDir::System);
    QVERIFY2(held.size() == 1, qPrintable(QDir(HomeCache()).entryList().join(' ')));
    QVERIFY(QDir(HomeCache()).entryList({"store-*.lock"}, QDir::Files).size() == 1);
    QVERIFY(QDir(QString::fromLocal8Bit(fallback)).isEmpty());
    run.terminate();
    QVERIFY(run.waitForFinished(20000));
    QCOMPARE(run.exitCode(), 0);
    const QByteArray err = run.readAllStandardError();
    QVERIFY2(!err.contains("single-copy guard"), err.constData());
    QVERIFY(!err.contains("already running"));
}

void SingleCopyTest::theLaterCopysActivationTokenReachesTheFirst_data()
{
    QTest::addColumn<QByteArray>("xdgActivationToken");
    QTest::addColumn<QByteArray>("desktopStartupId");
    QTest::addColumn<QString>("handedOver");
    QTest::newRow("none") << QByteArray() << QByteArray() << QString();
    QTest::newRow("Wayland") << QByteArray("kwin-42") << QByteArray() << "kwin-42";
    QTest::newRow("X11") << QByteArray() << QByteArray("xfce4-panel-1-host_TIME12345")
                         << "xfce4-panel-1-host_TIME12345";
    QTest::newRow("both: Wayland's first")
        << QByteArray("kwin-42") << QByteArray("x_TIME1") << "kwin-42";
    // This token holds a space and a line break followed by "show", and requests travel as lines,
    // so passing it on could look like a second request. It is dropped, and the X11 value does not
    // take its place.
    QTest::newRow("not one word: none")
        << QByteArray("a b\nshow") << QByteArray("x_TIME1") << QString();
}

void SingleCopyTest::theLaterCopysActivationTokenReachesTheFirst()
{
    QFETCH(QByteArray, xdgActivationToken);
    QFETCH(QByteArray, desktopStartupId);
    QFETCH(QString, handedOver);
    // An empty value removes the variable, so the "none" row tests a missing variable and not one
    // set to nothing.
    const auto set = [](const char* name, const QByteArray& value) {
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    SingleCopy first(apps_.filePath("a"));
    QVERIFY(first.First());
    // A list rather than the last token, so the comparison also proves that exactly one request
    // came. With no token the expected list still has one, empty, entry.
    QStringList tokens;
    first.OnShowRequest([&](const QString& token) { tokens << token; });
    set("XDG_ACTIVATION_TOKEN", xdgActivationToken);
    set("DESKTOP_STARTUP_ID", desktopStartupId);
    const int status = LaterCopyHandsOver(apps_.filePath("a"));
    // Cleared before the checks, because a failing QCOMPARE leaves the function at once and would
    // leave the tokens set for later tests.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    qunsetenv("DESKTOP_STARTUP_ID");
    QCOMPARE(status, 0);
    QCOMPARE(tokens, QStringList{handedOver});
}

// The first copy answers once its window is in front, or tells that the desktop kept the
// focus elsewhere.
void SingleCopyTest::theLaterCopySaysWhetherTheWindowCameToTheFront()
{
    SingleCopy first(apps_.filePath("a"));
    QVERIFY(first.First());
    bool front = false;
    int asked = 0;
    first.OnShowRequest([&](const QString&) { front = false; },
                        [&] { return ++asked > 3 ? (front = true) : false; });
    QString report;
    QCOMPARE(LaterCopyHandsOver(apps_.filePath("a"), &report), 0);
    QVERIFY2(report.endsWith("brought its window to the front instead"), qPrintable(report));
    QVERIFY(asked > 3);

    first.OnShowRequest([](const QString&) {}, [] { return false; });
    QCOMPARE(LaterCopyHandsOver(apps_.filePath("a"), &report), 0);
    QCOMPARE(report, QStringLiteral("already running in %1; asked for its window to come to the "
                                    "front, but the desktop did not make it the active window")
                         .arg(QFileInfo(apps_.filePath("a")).canonicalFilePath()));
}

// Runs with a QCoreApplication, which needs no display but still provides the event loop through
// which a first copy answers.
QTEST_GUILESS_MAIN(SingleCopyTest)
#include "SingleCopyTest.moc"
