// lunvestra-export-icons DIR NAME SIZE...: writes the application icon into the icon theme
// tree DIR, as DIR/scalable/apps/NAME.svg and DIR/SIZExSIZE/apps/NAME.png for each SIZE.
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <string>

#include "monitor/HostSet.h"
#include "platform/Console.h"
#include "ui/desktop/LampIcon.h"

namespace {

bool Fail(const QString& path, const QString& why)
{
    lunvestra::SystemConsole().ErrorLine("lunvestra-export-icons: " + path.toStdString() + ": " +
                                         why.toStdString());
    return false;
}

bool MakeDirFor(const QString& path)
{
    const QString dir = QFileInfo(path).path();
    return QDir().mkpath(dir) || Fail(dir, QStringLiteral("cannot create the directory"));
}

bool WriteSvg(const QString& path, const QByteArray& svg)
{
    QFile file(path);
    if (!MakeDirFor(path)) {
        return false;
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(svg) != svg.size() ||
        !file.flush()) {
        return Fail(path, file.errorString());
    }
    return true;
}

bool WritePng(const QString& path, const QImage& image)
{
    return MakeDirFor(path) &&
           (image.save(path, "PNG") || Fail(path, QStringLiteral("cannot write the image")));
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 4) {
        lunvestra::SystemConsole().ErrorLine("usage: lunvestra-export-icons DIR NAME SIZE...");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    // The idle lamp, as in the window's title bar.
    const QColor colour(lunvestra::clGray.red, lunvestra::clGray.green, lunvestra::clGray.blue);

    bool ok = WriteSvg(dir + "/scalable/apps/" + name + ".svg", LampIcon::svg(colour));
    for (int i = 3; i < argc; ++i) {
        bool number = false;
        const int size = QString::fromLatin1(argv[i]).toInt(&number);
        if (!number || size <= 0) {
            lunvestra::SystemConsole().ErrorLine(
                std::string("lunvestra-export-icons: not a size: ") + argv[i]);
            return 2;
        }
        const QString sized = QStringLiteral("%1/%2x%2/apps/%3.png").arg(dir).arg(size).arg(name);
        ok = WritePng(sized, LampIcon::image(colour, size)) && ok;
    }
    return ok ? 0 : 1;
}
