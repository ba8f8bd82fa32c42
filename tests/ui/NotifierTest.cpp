/*
 * Sends notices through a Notifier to a fake notification service on a private session bus, and
 * checks what the service receives, which ids come back and what waits while it does not answer.
 * initTestCase starts the bus first, because a process settles on its session bus once; a Serving
 * then offers the service under that address for as long as a test needs it. Replies arrive
 * through the event loop, so most checks wait with QTRY macros. The same binary also runs as a
 * child in two roles chosen by environment variables: without a bus, or as the service itself.
 */
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "FakeNotificationService.h"
#include "PrivateBus.h"
#include "support/Precondition.h"
#include "ui/desktop/Notifier.h"

using lunvestra::Notice;
using lunvestra::test::FakeService;
using lunvestra::test::Serving;

namespace {

// True in either child role. Being set is enough, whatever the value.
bool ChildRun()
{
    return qEnvironmentVariableIsSet("NOTIFIER_TEST_NO_BUS") ||
           qEnvironmentVariableIsSet("NOTIFIER_TEST_SERVE");
}

// A macro rather than a function, because QSKIP returns from the function it stands in, and that
// has to be the test slot.
#define ONLY_IN_THE_PARENT()                             \
    do {                                                 \
        if (ChildRun()) {                                \
            QSKIP("a child run does its own part only"); \
        }                                                \
    } while (false)

Notice For(int k, bool down, uint64_t serial)
{
    Notice n;
    n.down = down;
    n.summary = std::to_string(k) + (down ? ": set is down" : ": set is up again");
    n.body = "127.0.0." + std::to_string(k);
    n.urgency = down ? Notice::Critical : Notice::Normal;
    n.serial = serial;
    n.sets = {k};
    return n;
}

// The largest Pending() seen while the event loop runs, sampled on every pass of it.
class PendingWatch : public QObject {
public:
    // A timer of 0 ms fires on each pass of the event loop. The watch keeps a reference, so the
    // notifier has to outlive it; the tests declare it after the notifier for that reason.
    explicit PendingWatch(const Notifier& notifier) : notifier_(notifier)
    {
        timer_.callOnTimeout([this] { Sample(); });
        timer_.start(0);
    }
    int Max() const { return max_; }
    // Public so that a test can also sample by hand in stretches where the event loop does not
    // run.
    void Sample() { max_ = std::max(max_, notifier_.Pending()); }

private:
    const Notifier& notifier_;
    QTimer timer_;
    int max_ = 0;
};

// With `replaces` left at 0 the notice takes no earlier one's place. Unlike those of For(), it
// names no set.
Notice Down(uint64_t serial, uint64_t replaces = 0)
{
    Notice n;
    n.down = true;
    n.summary = "2: bravo is down";
    n.body = "127.0.0.2 has not answered since 12:00:00";
    n.urgency = Notice::Critical;
    n.replaces = replaces;
    n.serial = serial;
    return n;
}

// A close carries no text: it gives just the serial of the notice to take away, in `replaces`.
Notice Close(uint64_t serial)
{
    Notice n;
    n.close = true;
    n.replaces = serial;
    return n;
}

// `replaces` is the serial of an earlier notice, not the id the service gave it. Turning one into
// the other is the notifier's work, and the tests check it.
Notice Replacing(Notice notice, uint64_t replaces)
{
    notice.replaces = replaces;
    return notice;
}

}  // namespace

class NotifierTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void withoutAServiceSaysOffOnceAndGoesOn();
    void notifyCarriesTheNoticeAndHandsBackTheId();
    void bodyMarkupEscapesWhatMarkupReads_data();
    void bodyMarkupEscapesWhatMarkupReads();
    void bodiesAreMarkupOnlyForAServiceThatReadsIt_data();
    void bodiesAreMarkupOnlyForAServiceThatReadsIt();
    void aHungServiceGetsOneCallThenOnlyProbesUntilItAnswers();
    void aNewOwnerOfTheNameEndsTheWaitAtOnce();
    void aDayOfFlappingToAStoppedServiceStaysBounded();
    void replacementsAndClosesCarryTheServicesIds();
    void whatWaitsTakesThePlaceOfWhatADroppedNoticeWasToReplace();
    void theSoundGoesAsAHintOnlyToAServiceThatPlaysIt();
    void flushSendsTheClosesBeforeTheEnd();
    void notificationsBackAreSaidOnce();
    void withoutABusSaysOffOnce();
    void serveAsAChild();

private:
    // The directory holds the child service's log and the path of a bus that does not exist. The
    // address stays empty until initTestCase has started the bus.
    QTemporaryDir dir_;
    lunvestra::test::PrivateBus bus_;
    QString address_;
};

void NotifierTest::initTestCase()
{
    // Qt Test runs this slot in the children too. They have to keep the bus address the parent
    // passed on, so they start no bus of their own.
    if (ChildRun()) {
        return;
    }
    // An empty answer means the bus is up; otherwise it is the reason it could not be started.
    if (const QByteArray why = bus_.Start(); !why.isEmpty()) {
        LUNVESTRA_QMISSING(why.constData());
    }
    address_ = bus_.Address();
}

void NotifierTest::withoutAServiceSaysOffOnceAndGoesOn()
{
    ONLY_IN_THE_PARENT();
    Notifier notifier;
    QSignalSpy delivered(&notifier, &Notifier::Delivered);
    notifier.Send(Down(1));
    // Send() returns with its call still on the way. The error reply can be handled only once the
    // event loop runs, which happens in the wait below.
    QCOMPARE(notifier.Pending(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(notifier.Pending(), 0, 10000);
    QVERIFY(notifier.SaidOff());
    QCOMPARE(delivered.count(), 0);
}

void NotifierTest::notifyCarriesTheNoticeAndHandsBackTheId()
{
    ONLY_IN_THE_PARENT();
    Serving service(address_, "service");
    QVERIFY(service.ok);
    FakeService& fake = service.fake;

    Notifier notifier;
    QSignalSpy delivered(&notifier, &Notifier::Delivered);
    Notice up;
    up.summary = "2: bravo is up again";
    up.body = "127.0.0.2 answered after 1 min 5 s down";
    up.urgency = Notice::Normal;
    up.replaces = 11;  // the down notice, by its serial
    up.serial = 12;
    notifier.Send(Down(11));
    // The down notice has to be delivered before the other is sent: until its id 7 is back, there
    // is nothing to turn serial 11 into.
    QTRY_COMPARE_WITH_TIMEOUT(delivered.count(), 1, 10000);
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
    // A timeout of -1 leaves it to the service how long the notification stays.
    QCOMPARE(down.timeout, -1);
    // 2 is critical and 1 is normal in the notification protocol.
    QCOMPARE(down.hints.value("urgency").toInt(), 2);
    QCOMPARE(fake.calls[1].replacesId, 7u);  // the down notice's id
    QCOMPARE(fake.calls[1].hints.value("urgency").toInt(), 1);

    // The lamp as the notification's image: red for down, lime for up.
    for (int i = 0; i < 2; ++i) {
        // The hint is a structure, and its fields must be read in exactly this order, as each read
        // moves the argument on to the next one.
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
        // Row 24, column 28, at four bytes a pixel. With rows of 48 * 4 = 192 bytes that is 24 *
        // 192 + 112 = 4720.
        const int centre = 24 * stride + 28 * 4;  // right of the gleam
        // The bytes come as red, green, blue and alpha. Where char is signed, a 255 would read as
        // -1, hence the casts.
        const QColor pixel(static_cast<uchar>(data[centre]), static_cast<uchar>(data[centre + 1]),
                           static_cast<uchar>(data[centre + 2]));
        QCOMPARE(pixel, i == 0 ? QColor(255, 0, 0) : QColor(0, 255, 0));
    }
    QVERIFY(!notifier.SaidOff());
    // Two notices went out, but the service was asked for its capabilities once.
    QCOMPARE(fake.asked, 1);
}

void NotifierTest::bodyMarkupEscapesWhatMarkupReads_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("markup");
    QTest::newRow("ampersand and tag") << "R&D <lab>"
                                       << "R&amp;D &lt;lab&gt;";
    QTest::newRow("a tag of the subset") << "<b>bold</b>"
                                         << "&lt;b&gt;bold&lt;/b&gt;";
    QTest::newRow("a lone less-than") << "x < y"
                                      << "x &lt; y";
    // An ampersand is escaped even where it begins an entity, so text that looks like an entity is
    // displayed as it was typed.
    QTest::newRow("an entity as typed") << "&amp; &#60;"
                                        << "&amp;amp; &amp;#60;";
    QTest::newRow("quotes need nothing outside tags") << "\"a\" 'b'"
                                                      << "\"a\" 'b'";
    QTest::newRow("other text as it is") << "Grüße → ок, 1: a"
                                         << "Grüße → ок, 1: a";
    QTest::newRow("empty") << ""
                           << "";
}

void NotifierTest::bodyMarkupEscapesWhatMarkupReads()
{
    QFETCH(QString, text);
    QFETCH(QString, markup);
    QCOMPARE(Notifier::BodyMarkup(text), markup);
}

void NotifierTest::bodiesAreMarkupOnlyForAServiceThatReadsIt_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    // One body with a bare ampersand, two tags and a lone less-than sign, so a row shows either
    // all of them escaped or none.
    const QString plain = "1: R&D <lab>, 2: <b>bold</b>, 3: x < y and 1 more";
    QTest::newRow("body-markup")
        << QStringList{"body", "body-markup", "actions"}
        << "1: R&amp;D &lt;lab&gt;, 2: &lt;b&gt;bold&lt;/b&gt;, 3: x &lt; y and 1 more";
    QTest::newRow("plain body") << QStringList{"body", "actions"} << plain;
    QTest::newRow("no capabilities") << QStringList{} << plain;
}

// The summary is plain text for every service; the body is markup only where the service
// says it reads markup, since elsewhere entities would show as typed.
void NotifierTest::bodiesAreMarkupOnlyForAServiceThatReadsIt()
{
    ONLY_IN_THE_PARENT();
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    Serving service(address_, "markup");
    QVERIFY(service.ok);
    // Set before the notifier exists, so its first question already gets this row's list.
    service.fake.capabilities = capabilities;
    Notifier notifier;
    Notice n = For(1, true, 1);
    n.sets = {1, 2, 3, 4};
    n.summary = "4 sets are down: R&D <lab>";
    n.body = "1: R&D <lab>, 2: <b>bold</b>, 3: x < y and 1 more";
    notifier.Send(n);
    QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 1, 10000);
    QCOMPARE(service.fake.calls[0].summary, QStringLiteral("4 sets are down: R&D <lab>"));
    QCOMPARE(service.fake.calls[0].body, body);
}

void NotifierTest::aHungServiceGetsOneCallThenOnlyProbesUntilItAnswers()
{
    ONLY_IN_THE_PARENT();
    Serving hung(address_, "hung");
    QVERIFY(hung.ok);
    hung.fake.hang = true;
    // The short times let the notifier stall and probe several times within the waits below.
    Notifier notifier(nullptr, 300, 500);
    PendingWatch watch(notifier);
    // Five downs and then five ups for the same sets. As nothing can go out yet, an up pushes out
    // the waiting down of its set, which leaves 5 notices waiting, not 10.
    for (int k = 1; k <= 5; ++k) {
        notifier.Send(For(k, true, k));
    }
    for (int k = 1; k <= 5; ++k) {
        notifier.Send(For(k, false, 10 + k));
    }
    QCOMPARE(notifier.Pending(), 1);
    // The ups are the latest word on each set.
    QCOMPARE(notifier.Waiting(), 5);

    QTRY_VERIFY_WITH_TIMEOUT(notifier.Stalled(), 20000);
    // Stalled, it only asks whether the service answers again, one call at a time.
    QTRY_VERIFY_WITH_TIMEOUT(hung.fake.asked >= 3, 20000);
    // Three questions have arrived and still no notice: what waits is held back instead of being
    // tried on a service that does not answer.
    QCOMPARE(hung.fake.calls.size(), 0);
    // Set 6 had nothing waiting, so this one adds to the five.
    notifier.Send(For(6, true, 21));
    QCOMPARE(notifier.Waiting(), 6);

    // The service answers again: the next probe is answered and what waits goes out in order.
    hung.fake.hang = false;
    QTRY_COMPARE_WITH_TIMEOUT(hung.fake.calls.size(), 6, 20000);
    QStringList summaries;
    for (const FakeService::Call& call : hung.fake.calls) {
        summaries << call.summary;
    }
    QCOMPARE(summaries,
             (QStringList{"1: set is up again", "2: set is up again", "3: set is up again",
                          "4: set is up again", "5: set is up again", "6: set is down"}));
    QVERIFY(!notifier.Stalled());
    QCOMPARE(notifier.Waiting(), 0);
    // One last sample after the waits. A maximum of 1 means that no two calls were seen on their
    // way together, not even while the six notices went out.
    watch.Sample();
    QCOMPARE(watch.Max(), 1);
}

void NotifierTest::aNewOwnerOfTheNameEndsTheWaitAtOnce()
{
    ONLY_IN_THE_PARENT();
    // Held by pointer and kept to the end, so that its counts can still be read after it has given
    // up the name.
    auto first = std::make_unique<Serving>(address_, "first");
    QVERIFY(first->ok);
    first->fake.hang = true;
    // No probe within the test: only the change of owner can end the wait.
    Notifier notifier(nullptr, 300, 3600 * 1000);
    notifier.Send(For(1, true, 1));
    QTRY_VERIFY_WITH_TIMEOUT(notifier.Stalled(), 20000);
    notifier.Send(For(1, false, 2));
    notifier.Send(For(2, true, 3));
    // The up for set 1 waits together with the down for set 2. The down for set 1 is gone, so the
    // second service will not hear of it.
    QCOMPARE(notifier.Waiting(), 2);

    // The hung program gives up the name and stays on the bus, still hung; another takes it.
    first->Release();
    Serving second(address_, "second");
    QVERIFY(second.ok);
    QTRY_COMPARE_WITH_TIMEOUT(second.fake.calls.size(), 2, 20000);
    QCOMPARE(second.fake.calls[0].summary, QStringLiteral("1: set is up again"));
    QCOMPARE(second.fake.calls[1].summary, QStringLiteral("2: set is down"));
    // The one question is from before the stall. Nothing more reached the first program, though it
    // was still on the bus.
    QCOMPARE(first->fake.asked, 1);
    QCOMPARE(first->fake.calls.size(), 0);
    QVERIFY(!notifier.Stalled());
}

namespace {

// Resident memory of this process, or -1 when it cannot be read. From a line such as "VmRSS: 12345
// kB" the part after the colon is trimmed and split at the space, which gives 12345.
long ResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

}  // namespace

// A day of one-second cycles in which set k changes every k cycles, told to a service that is
// stopped (SIGSTOP: it reads nothing, as a hung program): one call at a time, the latest word
// per set waiting, memory flat; once it runs again it gets the waiting notices and nothing else.
void NotifierTest::aDayOfFlappingToAStoppedServiceStaysBounded()
{
    ONLY_IN_THE_PARENT();
    const QString logPath = dir_.filePath("service.log");
    QFile log(logPath);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable does two things: it puts the child into its role and tells it where to write
    // its log.
    env.insert("NOTIFIER_TEST_SERVE", logPath);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"serveAsAChild"});
    QVERIFY(child.waitForStarted(10000));
    const pid_t service = static_cast<pid_t>(child.processId());
    // A failing check returns from the test early, so ending the child is left to this guard.
    // SIGCONT wakes it in case it is still stopped.
    const auto end = qScopeGuard([&] {
        ::kill(service, SIGCONT);
        child.kill();
        child.waitForFinished(10000);
    });
    QList<QByteArray> lines;
    // The child creates the file, so opening is tried again until it succeeds. Later calls read on
    // from where the last one ended and add to `lines`. Splitting leaves an empty element after
    // the last newline, which is removed so that it does not count as a line.
    const auto read = [&] {
        if (log.isOpen() || log.open(QIODevice::ReadOnly)) {
            lines += log.readAll().split('\n');
            lines.removeAll(QByteArray());
        }
        return lines;
    };
    // Ends early if the child is gone, and the next check then shows what it printed.
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("ready") || child.state() != QProcess::Running, 20000);
    QVERIFY2(lines == QList<QByteArray>{"ready"}, child.readAllStandardOutput().constData());
    // From here on `lines` holds calls alone, which the count at the end relies on.
    lines.clear();
    QCOMPARE(::kill(service, SIGSTOP), 0);
    QElapsedTimer stopped;
    stopped.start();

    constexpr int ProbeMs = 300;
    Notifier notifier(nullptr, 200, ProbeMs);
    PendingWatch watch(notifier);
    const long residentBefore = ResidentKiB();
    lunvestra::TransitionTracker tracker;
    tracker.SetSettings({true, 1, 1});
    tracker.Start();
    lunvestra::SetReports reports{};
    for (int k = 1; k <= lunvestra::SetCount; ++k) {
        // Sets are numbered from 1, and element 0 of the reports is left untouched.
        reports[k].caption = "s" + std::to_string(k);
        reports[k].address = "127.0.0." + std::to_string(k);
    }
    int sent = 0;
    int mostWaiting = 0;
    std::string last;
    for (int cycle = 0; cycle < 86400; ++cycle) {
        for (int k = 1; k <= lunvestra::SetCount; ++k) {
            // Set 3 is up in cycles 0 to 2, silent in 3 to 5 and up again from 6, while set 1
            // changes in each cycle. The time given to the tracker is computed from the cycle
            // number, so the day passes without waiting for it.
            reports[k].state = cycle / k % 2 == 0 ? lunvestra::ssUp : lunvestra::ssNoReply;
        }
        for (const Notice& notice : tracker.Cycle(reports, {cycle * 1000LL, cycle}).notices) {
            notifier.Send(notice);
            ++sent;
            if (!notice.close) {
                // The newest notice that is not a close. Once the service runs again, it has to be
                // the last one to arrive.
                last = notice.summary;
            }
        }
        // Sampled by hand, since the watch's timer fires only inside the short waits below.
        watch.Sample();
        mostWaiting = std::max(mostWaiting, notifier.Waiting());
        // 87 waits of 10 ms over the day let the event loop run, so that calls can time out and
        // probes go out in the middle of the flood.
        if (cycle % 1000 == 0) {
            QTest::qWait(10);
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(notifier.Stalled(), 20000);
    const long residentAfter = ResidentKiB();
    // Makes sure the load was real: on average more than one notice a cycle.
    QVERIFY2(sent > 86400, qPrintable(QString::number(sent)));
    QCOMPARE(watch.Max(), 1);
    QVERIFY2(mostWaiting <= lunvestra::SetCount, qPrintable(QString::number(mostWaiting)));
#ifndef __SANITIZE_ADDRESS__
    // AddressSanitizer holds freed memory back in a quarantine of 256 MiB, so there only the
    // counts of waiting and pending calls bound what the notifier keeps.
    QVERIFY2(
        residentAfter - residentBefore < 16 * 1024,
        qPrintable(
            QStringLiteral("resident %1 KiB, then %2 KiB").arg(residentBefore).arg(residentAfter)));
#endif

    // Taken while the service is still stopped. This is exactly the number of notices it has to
    // get once it runs.
    const int waiting = notifier.Waiting();
    qInfo("%d notices sent, at most %d waiting, resident %ld KiB then %ld KiB", sent, mostWaiting,
          residentBefore, residentAfter);
    const qint64 stoppedMs = stopped.elapsed();
    QCOMPARE(::kill(service, SIGCONT), 0);
    QTRY_VERIFY_WITH_TIMEOUT(notifier.Waiting() == 0 && notifier.Pending() == 0, 30000);
    const auto notifies = [&lines] {
        return std::count_if(lines.begin(), lines.end(),
                             [](const QByteArray& l) { return l.startsWith("Notify "); });
    };
    // The comma reads new lines first and then counts. The notifier may be done a little before
    // the child's lines are seen in the file, hence a wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT((read(), notifies() >= waiting), 20000);
    QTest::qWait(100);  // anything that would come after the notices
    read();
    // Compared for equality after the pause, so a notice sent twice, or an old one that slipped
    // through, would show.
    QCOMPARE(notifies(), waiting);
    QCOMPARE(lines.last(), "Notify " + QByteArray::fromStdString(last));
    // Besides the notices: the first question and one probe per pause at most.
    const qint64 asked = lines.count("GetCapabilities");
    // At least two: the first question and the probe whose answer ended the stall. If the service
    // was stopped for 3000 ms, at most 3000 / 300 + 2 = 12 are allowed. Questions sent meanwhile
    // are read and logged when it continues.
    QVERIFY2(asked >= 2 && asked <= stoppedMs / ProbeMs + 2,
             qPrintable(QStringLiteral("%1 probes in %2 ms").arg(asked).arg(stoppedMs)));
    // Notices and questions account for all lines, so the service got no other kind of call.
    QCOMPARE(lines.size(), waiting + asked);
    qInfo("the service got %lld probes in %lld ms and then %d notices", asked, stoppedMs, waiting);
}

void NotifierTest::replacementsAndClosesCarryTheServicesIds()
{
    ONLY_IN_THE_PARENT();
    Serving service(address_, "service");
    QVERIFY(service.ok);
    FakeService& fake = service.fake;
    Notifier notifier;
    notifier.Send(For(2, true, 1));
    QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 1, 10000);
    // Serial 1 was delivered as id 7, so the up goes out as a replacement of 7. The service gives
    // it id 8, which is what the close of serial 2 has to name.
    notifier.Send(Replacing(For(2, false, 2), 1));
    QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 2, 10000);
    QCOMPARE(fake.calls[1].replacesId, 7u);
    notifier.Send(Close(2));
    QTRY_COMPARE_WITH_TIMEOUT(fake.closed.size(), 1, 10000);
    QCOMPARE(fake.closed[0], 8u);
    // Each id is used once: a second close of the same notice, or one of a notice the service
    // never got, asks nothing.
    notifier.Send(Close(2));
    notifier.Send(Close(99));
    QCOMPARE(notifier.Waiting(), 0);
    // Serial 2 has been closed and its id used up, so this notice goes out as a new one, with 0.
    notifier.Send(Replacing(For(3, true, 3), 2));
    QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 3, 10000);
    QCOMPARE(fake.calls[2].replacesId, 0u);
    QCOMPARE(fake.closed.size(), 1);
}

// While the service does not answer, notices wait and the tracker's later words drop earlier
// ones; what takes the place of a dropped notice takes the place of what that one was to
// replace, and a close of a waiting notice takes it away.
void NotifierTest::whatWaitsTakesThePlaceOfWhatADroppedNoticeWasToReplace()
{
    ONLY_IN_THE_PARENT();
    Serving service(address_, "service");
    QVERIFY(service.ok);
    FakeService& fake = service.fake;
    Notifier notifier(nullptr, 300, 500);
    notifier.Send(For(2, true, 1));
    QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 1, 10000);  // id 7
    fake.hang = true;
    // The capabilities are known by now, so this notice goes out at once and is the call that gets
    // no answer. It is not put back to wait, but it does count among the calls the service
    // received.
    notifier.Send(For(9, true, 2));
    QTRY_VERIFY_WITH_TIMEOUT(notifier.Stalled(), 20000);
    notifier.Send(Replacing(For(2, false, 3), 1));
    // Notice 4 replaces 3, which is still waiting. So 3 is dropped, and 4 takes over its aim,
    // notice 1, which the service shows as id 7.
    notifier.Send(Replacing(For(2, true, 4), 3));
    QCOMPARE(notifier.Waiting(), 1);
    notifier.Send(For(5, true, 5));
    // Notice 5 never left, so its close removes it here and leaves nothing to tell the service.
    // The count falls back to 1.
    notifier.Send(Close(5));
    QCOMPARE(notifier.Waiting(), 1);
    // Notice 4 is waiting too, but it was to replace notice 1, which is still on show. Its close
    // therefore turns into a close of notice 1 and keeps waiting.
    notifier.Send(Close(4));
    notifier.Send(Replacing(For(2, false, 6), 0));
    QCOMPARE(notifier.Waiting(), 2);  // the close, now of notice 1, and the new notice

    fake.hang = false;
    QTRY_COMPARE_WITH_TIMEOUT(fake.calls.size(), 3, 20000);
    QCOMPARE(fake.calls[2].summary, QStringLiteral("2: set is up again"));
    QCOMPARE(fake.calls[2].replacesId, 0u);
    QTRY_COMPARE_WITH_TIMEOUT(fake.closed.size(), 1, 10000);
    // The id of notice 1, the one the service really had on show among those replaced.
    QCOMPARE(fake.closed[0], 7u);
}

void NotifierTest::theSoundGoesAsAHintOnlyToAServiceThatPlaysIt()
{
    ONLY_IN_THE_PARENT();
    for (const bool plays : {false, true}) {
        // Made anew in each pass and gone at its end, which frees the name on the bus for the next
        // pass.
        Serving service(address_, plays ? "playing" : "silent");
        QVERIFY(service.ok);
        if (plays) {
            service.fake.capabilities << "sound";
        }
        Notifier notifier;
        QVERIFY(!notifier.PlaysSound());
        // Asks for the capabilities ahead of any notice, so that PlaysSound() can answer before
        // the first one. Until the reply is in, it says no.
        notifier.Prepare();
        QTRY_COMPARE_WITH_TIMEOUT(service.fake.asked, 1, 10000);
        // The question reaches the service before its answer reaches the notifier, so the count
        // above is not enough: Pending() at 0 shows that the answer has been handled.
        QTRY_COMPARE_WITH_TIMEOUT(notifier.Pending(), 0, 10000);
        QCOMPARE(notifier.PlaysSound(), plays);
        // A second call must not ask again; the count of questions below covers it.
        notifier.Prepare();
        Notice down = For(2, true, 1);
        // A sound theme's name goes out as sound-name and a path as sound-file. To a service
        // without the capability neither is sent, and the missing hints read as empty strings.
        down.sound = "network-connectivity-lost";
        Notice up = For(3, false, 2);
        up.sound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
        notifier.Send(down);
        notifier.Send(up);
        QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 2, 10000);
        QCOMPARE(service.fake.asked, 1);  // asked once
        const QVariantMap& downHints = service.fake.calls[0].hints;
        const QVariantMap& upHints = service.fake.calls[1].hints;
        QCOMPARE(downHints.value("sound-name").toString(),
                 plays ? QStringLiteral("network-connectivity-lost") : QString());
        QCOMPARE(upHints.value("sound-file").toString(),
                 plays ? QString::fromStdString(up.sound) : QString());
        QVERIFY(!downHints.contains("sound-file") && !upHints.contains("sound-name"));
    }
}

void NotifierTest::flushSendsTheClosesBeforeTheEnd()
{
    ONLY_IN_THE_PARENT();
    Serving service(address_, "service");
    QVERIFY(service.ok);
    auto notifier = std::make_unique<Notifier>();
    notifier->Send(For(2, true, 1));
    QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 1, 10000);
    // One still on its way when the end comes goes out before it.
    notifier->Send(For(3, true, 2));
    notifier->Flush({Close(1)}, 10000);
    // Checked at once, without waiting: Flush() returns only after the notice on its way and the
    // close have both reached the service.
    QCOMPARE(service.fake.calls.size(), 2);
    QCOMPARE(service.fake.closed, QList<uint>{7u});
    notifier.reset();

    // A service that does not answer holds the end up for the time given at most.
    service.fake.hang = true;
    // With 20000 ms here and 300 ms given to Flush(), an end within 10 s shows that the limit of
    // Flush() stopped the wait, not the end of the call.
    notifier = std::make_unique<Notifier>(nullptr, 20000);
    notifier->Send(For(2, true, 1));
    QElapsedTimer waited;
    waited.start();
    notifier->Flush({Close(1)}, 300);
    QVERIFY2(waited.elapsed() < 10000, qPrintable(QString::number(waited.elapsed())));
}

void NotifierTest::notificationsBackAreSaidOnce()
{
    ONLY_IN_THE_PARENT();
    Notifier notifier;
    notifier.Send(For(2, true, 1));
    QTRY_VERIFY_WITH_TIMEOUT(notifier.SaidOff(), 10000);
    QVERIFY(!notifier.SaidOn());
    auto service = std::make_unique<Serving>(address_, "service");
    QVERIFY(service->ok);
    // The same notifier finds the service that has appeared since, with no restart. The message
    // about being back comes with this notice, not before.
    notifier.Send(For(2, false, 2));
    QTRY_COMPARE_WITH_TIMEOUT(service->fake.calls.size(), 1, 10000);
    QVERIFY(notifier.SaidOn());
}

void NotifierTest::withoutABusSaysOffOnce()
{
    // The child's part. Without a bus no call goes out, so the result is there as soon as Send()
    // returns, with no wait.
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
    // Nothing creates this path, so connecting to the bus fails in the child.
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.filePath("no-such-bus"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"withoutABusSaysOffOnce"});
    QVERIFY(child.waitForFinished(30000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    QVERIFY2(child.exitCode() == 0, qPrintable(out + err));
    // The child sent two notices, yet the message may appear on its standard error once.
    QCOMPARE(err.count(QStringLiteral("desktop notifications are off: no session bus")), 1);
}

// The service of aDayOfFlappingToAStoppedServiceStaysBounded, in a process of its own: it
// answers every call and writes each one to the file named by NOTIFIER_TEST_SERVE.
void NotifierTest::serveAsAChild()
{
    // Keeps an ordinary run out of the loop below, which does not end by itself.
    if (!qEnvironmentVariableIsSet("NOTIFIER_TEST_SERVE")) {
        QSKIP("the service of another test, run only as its child");
    }
    FILE* log = std::fopen(qPrintable(qEnvironmentVariable("NOTIFIER_TEST_SERVE")), "a");
    QVERIFY(log != nullptr);
    Serving service(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), "child");
    QVERIFY(service.ok);
    service.fake.capabilities = {"body", "body-markup"};
    service.fake.log = log;
    // Written after the service has its name, its capabilities and its log, because the parent
    // stops this process and begins sending once it has read the line.
    std::fputs("ready\n", log);
    // Without the flush the line would stay in the stream's buffer and the parent would wait in
    // vain.
    std::fflush(log);
    // Serves calls until the parent kills the process; nothing here quits the loop.
    QEventLoop().exec();
}

// The application object provides the event loop that the D-Bus replies and timers need, and the
// path used to start the children. No display is needed.
QTEST_GUILESS_MAIN(NotifierTest)
#include "NotifierTest.moc"
