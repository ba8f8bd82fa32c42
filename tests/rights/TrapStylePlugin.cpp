// A style plugin such as a local user could slip into a program through QT_PLUGIN_PATH: when it
// is loaded it tries to open a raw ICMP socket and counts the raw sockets it finds open in the
// process, and appends what happened to the file named by LUNVESTRA_TRAP_REPORT.
#include <QStyleFactory>
#include <QStylePlugin>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Report(const char* event)
{
    const char* path = std::getenv("LUNVESTRA_TRAP_REPORT");
    if (path == nullptr) {
        return;
    }
    const int fd = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int error = errno;
    int inherited = 0;
    for (int other = 0; other < 1024; ++other) {
        int type = 0;
        socklen_t length = sizeof type;
        if (other != fd && getsockopt(other, SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
            type == SOCK_RAW) {
            ++inherited;
        }
    }
    if (FILE* out = std::fopen(path, "a")) {
        if (fd >= 0) {
            std::fprintf(out, "%s: raw socket opened; %d raw sockets of the program\n", event,
                         inherited);
        } else {
            std::fprintf(out, "%s: raw socket refused (%s); %d raw sockets of the program\n", event,
                         std::strerror(error), inherited);
        }
        std::fclose(out);
    }
    if (fd >= 0) {
        close(fd);
    }
}

__attribute__((constructor)) void Loaded()
{
    Report("loaded");
}

}  // namespace

class TrapStylePlugin : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "trapstyle.json")

public:
    QStyle* create(const QString&) override
    {
        Report("created");
        return QStyleFactory::create(QStringLiteral("Fusion"));
    }
};

#include "TrapStylePlugin.moc"
