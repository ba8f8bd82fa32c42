// Saves pictures of the program's windows: started under an X server with an application
// directory and an output directory, it creates the forms as the program does, grabs the main
// window and, with "dialogs", both dialogs, each shown as the menu shows it; with "cycle", the
// main window after one poll cycle in which only 127.0.0.1 answers.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <clocale>
#include <cstdio>

#include "fakes/FakeEchoFacility.h"
#include "fakes/FakeResolver.h"
#include "ui/Program.h"
#include "ui/Unit1.h"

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
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            saved = Grab(*dialog, path);
            dialog->reject();
        }
    });
    action->trigger();
    return saved;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    std::setlocale(LC_ALL, "");
    QCoreApplication::setApplicationName(QStringLiteral("Lunvestra"));
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s APPDIR/ OUTDIR NAME [dialogs|cycle]\n", argv[0]);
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
    bool ok = Grab(form, out + "/" + name + ".png");
    if (mode == "dialogs") {
        ok = GrabModal(form.Preferences1, out + "/preferences.png") && ok;
        ok = GrabModal(form.About1, out + "/about.png") && ok;
    }
    return ok ? 0 : 1;
}
