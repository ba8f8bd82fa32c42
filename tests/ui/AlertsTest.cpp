#include <QtTest>

#include <climits>
#include <filesystem>
#include <memory>

#include "FakeNotificationService.h"
#include "FormsFixture.h"
#include "PrivateBus.h"
#include "support/AlsaFile.h"
#include "support/Precondition.h"
#include "ui/desktop/Notifier.h"
#include "ui/desktop/TrayLamp.h"

using namespace lunvestra;
using namespace lunvestra::test;

namespace {

// Sets 1 to 5 answering on the fake; the timer never fires on its own, so the test runs each
// cycle. Every change is told at once.
void FiveSets(Forms& f)
{
    f.WriteFirstRun();
    f.Write("Settings", "Refresh", "1000000");
    f.Write("Notify", "AfterDown", "1");
    for (int k = 1; k <= 5; ++k) {
        const std::string set = "Set" + std::to_string(k);
        const std::string address = "127.0.0." + std::to_string(k);
        f.Write(set, "IP", address);
        f.Write(set, "Caption", "host" + std::to_string(k));
        f.Write(set, "Set", "1");
        f.echo.Answer(Ip(address.c_str()));
    }
}

void Silence(Forms& f, int k)
{
    f.echo.Answer(Ip(("127.0.0." + std::to_string(k)).c_str()), INT_MAX);
}

}  // namespace

// The program's alerts: its sounds through the real libcanberra, its ALSA driver playing into a
// file, and what a notification service of the test's own gets.
class AlertsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aDownPlaysOnceAQuietCycleNothing();
    void aServiceThatPlaysSoundsGetsTheHintAndNothingIsPlayed();
    void theProgramsEndClosesTheDownNoticesStillShown();
    void anIpv6HostIsNamedByItsStandardForm();

private:
    // The bytes played once the program's cues have been handed over and played out.
    std::uintmax_t Settled(TForm1& form);

    QTemporaryDir home_;
    std::string file_;
    PrivateBus bus_;
};

void AlertsTest::initTestCase()
{
    if (!std::filesystem::exists(ThemeSound)) {
        LUNVESTRA_QMISSING("the freedesktop sound theme (sound-theme-freedesktop)");
    }
    file_ = home_.filePath("sound.raw").toStdString();
    PlayIntoFile(home_.path().toStdString(), file_);
    if (const QByteArray why = bus_.Start(); !why.isEmpty()) {
        LUNVESTRA_QMISSING(why.constData());
    }
}

std::uintmax_t AlertsTest::Settled(TForm1& form)
{
    form.Sounds().Drain();
    // Unchanged for a second: a sound plays out in a quarter of one.
    std::uintmax_t before = Played(file_);
    for (int i = 0, still = 0; i < 200 && still < 4; ++i) {
        QTest::qWait(250);
        const std::uintmax_t now = Played(file_);
        still = now == before ? still + 1 : 0;
        before = now;
    }
    return before;
}

void AlertsTest::aDownPlaysOnceAQuietCycleNothing()
{
    Forms f(FiveSets);
    TForm1& form = f.form1();
    form.Start1->trigger();
    form.Refresh1Click();
    QCOMPARE(Settled(form), std::uintmax_t{0});

    Silence(f, 2);
    form.Refresh1Click();
    const std::uintmax_t one = Settled(form);
    QVERIFY2(one > 20000, qPrintable(QString::number(one)));
    form.Refresh1Click();
    QCOMPARE(Settled(form), one);  // a quiet cycle plays nothing

    // Four sets down in one cycle: one notice, one sound.
    for (int k : {1, 3, 4, 5}) {
        Silence(f, k);
    }
    form.Refresh1Click();
    QCOMPARE(Settled(form), 2 * one);

    // [Sound] Enabled=0 keeps it quiet; the notices go on.
    f.Write("Sound", "Enabled", "0");
    form.setting();
    f.echo.Answer(Ip("127.0.0.2"));
    form.Refresh1Click();
    QCOMPARE(Settled(form), 2 * one);
    form.Stop1->trigger();
}

void AlertsTest::aServiceThatPlaysSoundsGetsTheHintAndNothingIsPlayed()
{
    Serving service(bus_.Address(), "service");
    QVERIFY(service.ok);
    service.fake.capabilities << "sound";
    Forms f(FiveSets);
    TForm1& form = f.form1();
    const std::uintmax_t before = Played(file_);
    form.Start1->trigger();
    form.Refresh1Click();
    QTRY_VERIFY_WITH_TIMEOUT(form.TheNotifier().PlaysSound(), 10000);

    Silence(f, 2);
    form.Refresh1Click();
    QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 1, 10000);
    QCOMPARE(service.fake.calls[0].summary, QStringLiteral("2: host2 is down"));
    QCOMPARE(service.fake.calls[0].hints.value("sound-name").toString(),
             QStringLiteral("network-connectivity-lost"));
    f.echo.Answer(Ip("127.0.0.2"));
    form.Refresh1Click();
    QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 2, 10000);
    QCOMPARE(service.fake.calls[1].hints.value("sound-name").toString(),
             QStringLiteral("network-connectivity-established"));
    QCOMPARE(Settled(form), before);
    form.Stop1->trigger();
}

// Ended while monitoring (a signal, the session's end), the program closes what it left down.
void AlertsTest::theProgramsEndClosesTheDownNoticesStillShown()
{
    Serving service(bus_.Address(), "service");
    QVERIFY(service.ok);
    {
        Forms f(FiveSets);
        TForm1& form = f.form1();
        form.Start1->trigger();
        form.Refresh1Click();
        Silence(f, 2);
        Silence(f, 3);
        form.Refresh1Click();
        QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 2, 10000);
        f.echo.Answer(Ip("127.0.0.2"));
        form.Refresh1Click();
        QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 3, 10000);
        QCOMPARE(service.fake.calls[2].replacesId, 7u);
        QVERIFY(service.fake.closed.isEmpty());
    }
    QCOMPARE(service.fake.closed, QList<uint>{8u});  // set 3's, still down
}

// The notices name the probed address as the tray, the rows and the exports do, not as typed.
void AlertsTest::anIpv6HostIsNamedByItsStandardForm()
{
    Serving service(bus_.Address(), "service");
    QVERIFY(service.ok);
    Forms f([](Forms& setup) {
        FiveSets(setup);
        setup.Write("Set6", "IP", "FD00:0:0::3");
        setup.Write("Set6", "Caption", "v6");
        setup.Write("Set6", "Set", "1");
        setup.echo.Answer6("fd00::3");
    });
    TForm1& form = f.form1();
    form.Start1->trigger();
    form.Refresh1Click();
    f.echo.Answer6("fd00::3", INT_MAX);
    form.Refresh1Click();
    QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 1, 10000);
    QCOMPARE(service.fake.calls[0].summary, QStringLiteral("6: v6 is down"));
    QVERIFY2(
        service.fake.calls[0].body.startsWith(QStringLiteral("fd00::3 has not answered since ")),
        qPrintable(service.fake.calls[0].body));
    QVERIFY2(form.Tray().ToolTip().contains(QStringLiteral("\n6: v6 (fd00::3), down since ")),
             qPrintable(form.Tray().ToolTip()));
    f.echo.Answer6("fd00::3");
    form.Refresh1Click();
    QTRY_COMPARE_WITH_TIMEOUT(service.fake.calls.size(), 2, 10000);
    QVERIFY2(service.fake.calls[1].body.startsWith(QStringLiteral("fd00::3 answered after ")),
             qPrintable(service.fake.calls[1].body));
    form.Stop1->trigger();
}

QTEST_MAIN(AlertsTest)
#include "AlertsTest.moc"
