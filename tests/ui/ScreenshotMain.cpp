// Saves pictures of the program's windows: started under an X server with an application
// directory and an output directory, it creates the forms as the program does, grabs the main
// window and, with "dialogs", both dialogs, each shown as the menu shows it; with "cycle", the
// main window after one poll cycle in which only 127.0.0.1 answers; with "history", the History
// window of set 1 over 10,000 made-up cycles, one every ten seconds, with two outages.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolTip>
#include <QtTest>

#include <clocale>
#include <cstdio>

#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"
#include "monitor/History.h"
#include "monitor/HistoryRecorder.h"
#include "monitor/HistoryStore.h"
#include "ui/Program.h"
#include "ui/desktop/TrayLamp.h"
#include "ui/forms/KrLed.h"
#include "ui/forms/Unit1.h"
#include "ui/history/HistoryWindow.h"

namespace {

bool Grab(QWidget& window, const QString& path)
{
    QTest::qWait(200);
    const QPixmap picture = window.screen()->grabWindow(window.winId());
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool GrabModal(QAction* action, const QString& path)
{
    bool saved = false;
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            saved = Grab(*dialog, path);
            dialog->reject();
        }
    });
    action->trigger();
    if (!QTest::qWaitFor([&] { return ran; })) {
        return false;
    }
    return saved;
}

// Round trips around 0.3 ms with some jitter and a slow afternoon, and two outages; kept in
// memory and in the store, as the window program keeps its cycles.
void RecordTenThousandCycles(lunvestra::CycleHistory& history, lunvestra::HistoryRecorder& store)
{
    const int64_t firstMs = QDateTime::currentMSecsSinceEpoch() - 10'000LL * 10'000;
    std::array<int32_t, lunvestra::SetCount + 1> states{};
    std::array<uint32_t, lunvestra::SetCount + 1> rtts{};
    uint32_t noise = 12345;
    store.StartRun(firstMs);
    for (int i = 0; i < 10'000; ++i) {
        noise = noise * 1103515245u + 12345u;
        const bool down = (i >= 2000 && i < 2150) || (i >= 7400 && i < 7460);
        states.fill(lunvestra::ssDisabled);
        states[1] = down ? lunvestra::ssNoReply : lunvestra::ssUp;
        rtts[1] = 250 + (noise >> 16) % 120 + (i > 5000 && i < 6500 ? 400 : 0);
        history.Record({10'000LL * i, firstMs + 10'000LL * i}, states, rtts);
        lunvestra::CycleRecord cycle;
        cycle.wallMs = firstMs + 10'000LL * i;
        cycle.steadyMs = 10'000LL * i;
        cycle.spanMs = lunvestra::CycleSpanMs(10'000, 3'000);
        cycle.states = states;
        cycle.rttUs = rtts;
        cycle.addresses[1] = {"127.0.0.1", "127.0.0.1"};
        store.Cycle(cycle);
        // The made-up cycles come faster than any Refresh: the queue must not overflow.
        if (i % 1000 == 999) {
            store.Drain(60'000);
        }
    }
    store.Drain(60'000);
}

// The tray lamp after one cycle with its tooltip shown, as a hover shows it; needs a tray on
// the display (scripts/screenshots starts trayer).
bool GrabTrayToolTip(TForm1& form, const QString& path)
{
    form.Start1->trigger();
    form.Timer1Timer();
    QSystemTrayIcon* icon = nullptr;
    if (!QTest::qWaitFor(
            [&] {
                icon = form.Tray().Icon();
                return icon && !icon->geometry().isEmpty();
            },
            10000)) {
        std::fprintf(stderr, "no tray on the display\n");
        return false;
    }
    const QRect lamp = icon->geometry();
    QToolTip::showText(lamp.bottomLeft() + QPoint(0, 4), icon->toolTip());
    QTest::qWait(500);
    QRect area = lamp;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->inherits("QTipLabel")) {
            area = area.united(w->frameGeometry());
        }
    }
    area = area.adjusted(-8, -4, 8, 8).intersected(form.screen()->geometry());
    const QPixmap picture =
        form.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!picture.save(path)) {
        std::fprintf(stderr, "cannot save %s\n", qPrintable(path));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    QCoreApplication::setApplicationName(QStringLiteral("Lunvestra"));
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s APPDIR/ OUTDIR NAME [dialogs|cycle|history|tray]\n",
                     argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);

    lunvestra::test::FakeEchoFacility echo;
    echo.Answer(lunvestra::test::Ip("127.0.0.1"));
    lunvestra::test::FakeResolver resolver;
    Program::InstallMessageBoxes();
    Program program(argv[1], echo, resolver);
    program.ShowCentred();
    TForm1& form = program.Form1();
    if (!QTest::qWaitForWindowExposed(&form)) {
        return 1;
    }
    const QByteArray mode = argc > 4 ? QByteArray(argv[4]) : QByteArray();
    if (mode == "cycle") {
        form.Start1->trigger();
        form.Timer1Timer();
    }
    if (mode == "tray") {
        return GrabTrayToolTip(form, out + "/" + name + ".png") ? 0 : 1;
    }
    if (mode == "history") {
        RecordTenThousandCycles(form.TheMonitor().History(), form.Recorder());
        HistoryWindow* history = form.OpenHistory(1);
        history->Refresh(form.Led(1)->Caption());
        // The picture shows the store's answer, not memory's while it is read.
        if (!QTest::qWaitForWindowExposed(history) ||
            !QTest::qWaitFor([history] { return history->Status()->isHidden(); }, 10'000)) {
            return 1;
        }
        return Grab(*history, out + "/" + name + ".png") ? 0 : 1;
    }
    bool ok = Grab(form, out + "/" + name + ".png");
    if (mode == "dialogs") {
        ok = GrabModal(form.Preferences1, out + "/preferences.png") && ok;
        ok = GrabModal(form.About1, out + "/about.png") && ok;
    }
    return ok ? 0 : 1;
}
