#include <QApplication>

#include <clocale>

#include "ui/Program.h"

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // The log's date and time texts follow the user's locale.
    std::setlocale(LC_ALL, "");
    QCoreApplication::setApplicationName(QStringLiteral("Lunvestra"));
    Program::InstallMessageBoxes();

    Program program;
    program.ShowCentred();
    return app.exec();
}
