#include <QAction>
#include <QApplication>
#include <QTimer>

#include <clocale>
#include <cstring>
#include <exception>
#include <optional>

#include "config/AppPath.h"
#include "config/ConfigStore.h"
#include "config/HostFamilies.h"
#include "monitor/HostSet.h"
#include "platform/Console.h"
#include "platform/MainStack.h"
#include "platform/SessionBus.h"
#include "ui/Program.h"
#include "ui/desktop/LampIcon.h"
#include "ui/desktop/MaximisedRoom.h"
#include "ui/desktop/QuitOnSignal.h"
#include "ui/desktop/SingleCopy.h"
#include "ui/desktop/TitleBarRoom.h"
#include "ui/desktop/WindowKeeper.h"
#include "ui/forms/Unit1.h"

namespace {

constexpr char HelpText[] =
    "Usage: lunvestra [--start] [--help | --version]\n"
    "Watches up to sixty host sets by ICMP echo and shows each as a lamp: lime answered,\n"
    "red silent or unresolvable, grey disabled, yellow any other outcome.\n"
    "Settings are kept in lunvestra.ini, outages logged in lunvestra.log and every cycle's\n"
    "history stored in lunvestra.db, all in the directory of the program's executable.\n"
    "\n"
    "      --start    begin monitoring as Start does, once the window is up\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "Qt's own options (-platform, -display and the like) are also accepted.\n";

// --help and --version are answered before Qt starts, so they need no display. Returns the
// exit status, or -1 when neither was asked for.
int AnswerInformationOption(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        const char* text = nullptr;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            text = HelpText;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            text = "Lunvestra " LUNVESTRA_VERSION "\n";
        } else {
            continue;
        }
        // A failed write (a closed or full output) must not pass as an answer.
        return lunvestra::SystemConsole().Print(text) == 0 ? 0 : 1;
    }
    return -1;
}

// Read before start-up may take the arguments away (it does under raised rights): --start is
// the program's own and asks for nothing Qt's options could.
bool AskedToStart(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--start") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (const int status = AnswerInformationOption(argc, argv); status >= 0) {
        return status;
    }

    const bool start = AskedToStart(argc, argv);
    std::unique_ptr<lunvestra::PreparedEchoFacility> echo;
    try {
        std::string notice;
        // Which sets need ICMPv6 sockets, read before any can be opened: the file as it stands.
        lunvestra::ConfigStore store;
        const lunvestra::Ipv6Demand ipv6 =
            lunvestra::ReadIpv6Demand(store, lunvestra::TAppPath().GetAppDir());
        echo = Program::PrepareProcess(argc, argv, notice, lunvestra::SystemProcessCalls(),
                                       lunvestra::SystemEchoFacility(), ipv6);
        if (!notice.empty()) {
            lunvestra::SystemConsole().ErrorLine(notice);
        }
    } catch (const std::exception& e) {
        lunvestra::SystemConsole().ErrorLine(std::string("lunvestra: ") + e.what());
        return 1;
    }

    // Before anything can ask for the session bus: the toolkit's accessibility bridge and tray
    // ask for it, and without one libdbus would start a bus that outlives the program.
    lunvestra::KeepDBusFromStartingABus();

    // The menu bar is always the window's own (setNativeMenuBar(false)); with the attribute
    // Qt also skips asking the session bus for a global menu service, a blocking round trip
    // before the window could first paint.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    return lunvestra::RunWithStackOfAtLeast(8 << 20, [&] {
        QApplication app(argc, argv);
        // Qt has taken its own options out by now; anything else left is a mistake, which an
        // autostart entry would otherwise hide behind a window that never monitors.
        for (const QString& argument : QCoreApplication::arguments().mid(1)) {
            if (argument != QLatin1String("--start")) {
                lunvestra::SystemConsole().ErrorLine("lunvestra: unknown argument '" +
                                                     argument.toStdString() +
                                                     "'; lunvestra --help lists the options");
                return 2;
            }
        }
        // The log's date and time texts follow the user's locale.
        std::setlocale(LC_ALL, "");
        QCoreApplication::setApplicationName(QStringLiteral("Lunvestra"));
        // Lets the desktop match the windows to the installed menu entry and its icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.lunvestra.Lunvestra"));
        QApplication::setWindowIcon(LampIcon::icon(
            QColor(lunvestra::clGray.red, lunvestra::clGray.green, lunvestra::clGray.blue)));
        // Before the first window, a box about the files included.
        MaximisedRoom maximisedRoom;
        TitleBarRoom titleBarRoom;
        Program::InstallMessageBoxes();

        // Before the main window exists: a second copy must not touch the files.
        SingleCopy copy(QString::fromStdString(lunvestra::TAppPath().GetAppDir()));
        if (!copy.First()) {
            if (const std::optional<int> status = copy.HandOver()) {
                return *status;
            }
        }
        QuitOnSignal quitOnSignal;

        Program program({}, *echo);
        quitOnSignal.OnSignal([&program] { program.Form1().Keeper().Ending(); });
        copy.OnShowRequest(
            [&program](const QString& token) { program.Form1().Keeper().RestoreAll(token); },
            [&program] { return program.Form1().Keeper().InFront(); });
        if (quitOnSignal.Asked()) {
            return 0;
        }
        program.ShowCentred();
        if (start) {
            // Once the shown window has had its events, as the operator's first Start would.
            QTimer::singleShot(0, &program.Form1(), [&program] {
                if (program.Form1().Start1->isEnabled()) {
                    program.Form1().Start1->trigger();
                }
            });
        }
        return quitOnSignal.Asked() ? 0 : app.exec();
    });
}
