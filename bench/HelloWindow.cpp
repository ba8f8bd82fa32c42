// The peer of the first-paint goal: Qt's hello-world window, a label in a window of its own,
// linked as the program is.
#include <QApplication>
#include <QLabel>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QLabel hello(QStringLiteral("Hello, world"));
    hello.show();
    return app.exec();
}
