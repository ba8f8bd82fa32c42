#include "platform/SessionBus.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace lunvestra {

namespace {

constexpr char DisabledAddress[] = "disabled:";

}  // namespace

SessionBusCheck CheckSessionBus(const char* address, const char* runtimeDir, uid_t uid)
{
    // A non-empty address is libdbus's last word: it then looks nowhere else.
    if (address != nullptr && *address != '\0') {
        if (std::strcmp(address, DisabledAddress) == 0) {
            return {false, "DBUS_SESSION_BUS_ADDRESS is \"disabled:\""};
        }
        return {true, {}};
    }
    const std::string unset =
        std::string("DBUS_SESSION_BUS_ADDRESS is ") + (address == nullptr ? "not set" : "empty");
    if (runtimeDir == nullptr || *runtimeDir == '\0') {
        return {false, unset + " and neither is XDG_RUNTIME_DIR"};
    }
    const std::string path = std::string(runtimeDir) + "/bus";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {false, unset + " and there is no " + path};
    }
    // libdbus takes the socket only when it is the user's own: so must we, or the two
    // would disagree about whether there is a bus.
    if (!S_ISSOCK(st.st_mode)) {
        return {false, unset + " and " + path + " is not a socket"};
    }
    if (st.st_uid != uid) {
        return {false, unset + " and " + path + " belongs to another user"};
    }
    return {true, {}};
}

const SessionBusCheck& SessionBus()
{
    static const SessionBusCheck check = CheckSessionBus(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"), ::getuid());
    return check;
}

void KeepDBusFromStartingABus()
{
    if (!SessionBus().exists) {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", DisabledAddress, 1);
    }
}

}  // namespace lunvestra
