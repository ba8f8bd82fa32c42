#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#include "ui/SingleCopy.h"

namespace {

// A later copy for `dir` hands over on its own thread, as it would block in its own process,
// while this thread's event loop lets the first copy answer. Returns its exit status.
int LaterCopyHandsOver(const QString& dir)
{
    SingleCopy later(dir);
    if (later.First()) {
        return -2;
    }
    std::atomic<int> status{-1};
    std::thread handOver([&] { status = later.HandOver(); });
    // HandOver gives up on its own within seconds, so the status tells the outcome either way.
    static_cast<void>(QTest::qWaitFor([&] { return status != -1; }, 10000));
    handOver.join();
    return status;
}

}  // namespace

class SingleCopyTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void oneCopyPerDirectoryAndSideBySideElsewhere();
    void aLaterCopyShowsTheFirstOnesWindow();
    void aCopyThatEndedLeavesNoClaim();

private:
    QTemporaryDir runtime_;
    QTemporaryDir apps_;
};

void SingleCopyTest::initTestCase()
{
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
    QVERIFY(first.LockPath().startsWith(runtime_.path() + "/"));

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
    first.OnShowRequest([&] { ++shown; });

    QCOMPARE(LaterCopyHandsOver(apps_.filePath("a") + "/"), 0);
    QCOMPARE(shown, 1);
}

void SingleCopyTest::aCopyThatEndedLeavesNoClaim()
{
    QString socket;
    QString lock;
    {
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
    QFile leftover(socket);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    SingleCopy next(apps_.filePath("b") + "/");
    QVERIFY(next.First());
    int shown = 0;
    next.OnShowRequest([&] { ++shown; });
    QCOMPARE(LaterCopyHandsOver(apps_.filePath("b") + "/"), 0);
    QCOMPARE(shown, 1);
}

QTEST_GUILESS_MAIN(SingleCopyTest)
#include "SingleCopyTest.moc"
