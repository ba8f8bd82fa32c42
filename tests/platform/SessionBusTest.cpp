/*
 * Checks whether a session bus is reported as present, and with which reason, for combinations of
 * bus address, runtime directory and user. One parameterized test builds each case in a fresh
 * directory and passes the values as arguments, leaving the process's environment alone. The cases
 * fix the order of the decision: an address that is not empty settles it by itself, and only a
 * null or empty one leads on to the runtime directory, where "bus" must be a socket owned by the
 * given user.
 */
#include "platform/SessionBus.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::TempDir;

// What $XDG_RUNTIME_DIR holds as "bus".
enum class Bus { Nothing, Socket, File, Directory };

struct Case {
    const char* name;
    const char* address;  // DBUS_SESSION_BUS_ADDRESS; null: unset
    bool runtimeDir;      // whether XDG_RUNTIME_DIR is set (to the test's directory)
    Bus bus;
    bool othersUid;  // the check asks for another user than the socket's owner
    bool exists;
    // Empty when the bus exists. "{bus}" stands for the socket's path, which is known only once
    // the test has its directory.
    const char* why;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

// A listening socket at `path`, as a bus daemon leaves it; closed at the end of scope.
class Listener {
public:
    explicit Listener(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // copy adds no terminator; the zeroed struct and the byte held back provide it.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
        EXPECT_EQ(::listen(fd_, 1), 0);
    }
    ~Listener() { ::close(fd_); }
    // A copy would close the same descriptor twice.
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

private:
    int fd_ = -1;
};

class SessionBusCases : public ::testing::TestWithParam<Case> {};

TEST_P(SessionBusCases, FollowWhereLibdbusLooks)
{
    const Case& c = GetParam();
    TempDir dir;
    std::string runtime = dir.path();
    // The expected reasons contain runtime + "/bus", so a slash left here would double it in the
    // path.
    runtime.pop_back();  // no trailing "/", as the variable is usually written
    const std::string bus = runtime + "/bus";
    // Declared outside the switch so that the socket still listens during the check, and after dir
    // so that it closes before the directory object goes.
    std::unique_ptr<Listener> listener;
    switch (c.bus) {
        case Bus::Nothing:
            break;
        case Bus::Socket:
            listener = std::make_unique<Listener>(bus);
            break;
        case Bus::File:
            test::WriteAll(bus, "");
            break;
        case Bus::Directory:
            ASSERT_EQ(::mkdir(bus.c_str(), 0700), 0);
            break;
    }
    // The socket belongs to the user running the test, so asking for the next uid makes it another
    // user's without a change of owner, which would need root.
    const uid_t uid = ::getuid() + (c.othersUid ? 1 : 0);
    const SessionBusCheck check =
        CheckSessionBus(c.address, c.runtimeDir ? runtime.c_str() : nullptr, uid);
    EXPECT_EQ(check.exists, c.exists);
    std::string why = c.why;
    // "there is no {bus}" becomes "there is no " and the real path; 5 is the length of the
    // placeholder.
    if (const size_t at = why.find("{bus}"); at != std::string::npos) {
        why.replace(at, 5, bus);
    }
    EXPECT_EQ(check.why, why);
}

// An address counts as a bus even when nothing is there, as with /nonexistent/bus, whereas
// "disabled:" means none although a live socket waits in the runtime directory. Null and empty
// addresses take the same path but differ in the reason: "is not set" against "is empty".
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionBusCases,
    ::testing::Values(
        Case{"address set", "unix:path=/run/user/1000/bus", false, Bus::Nothing, false, true, ""},
        // libdbus connects to the address given or fails; it starts nothing in its place.
        Case{"address of a bus that is gone", "unix:path=/nonexistent/bus", true, Bus::Nothing,
             false, true, ""},
        Case{"address wins over the runtime socket", "unix:abstract=x", true, Bus::Socket, false,
             true, ""},
        Case{"runtime socket", nullptr, true, Bus::Socket, false, true, ""},
        Case{"empty address, runtime socket", "", true, Bus::Socket, false, true, ""},
        Case{"nothing set", nullptr, false, Bus::Nothing, false, false,
             "DBUS_SESSION_BUS_ADDRESS is not set and neither is XDG_RUNTIME_DIR"},
        Case{"empty address, nothing else", "", false, Bus::Nothing, false, false,
             "DBUS_SESSION_BUS_ADDRESS is empty and neither is XDG_RUNTIME_DIR"},
        Case{"runtime directory without a bus", nullptr, true, Bus::Nothing, false, false,
             "DBUS_SESSION_BUS_ADDRESS is not set and there is no {bus}"},
        Case{"runtime bus is a file", nullptr, true, Bus::File, false, false,
             "DBUS_SESSION_BUS_ADDRESS is not set and {bus} is not a socket"},
        Case{"runtime bus is a directory", nullptr, true, Bus::Directory, false, false,
             "DBUS_SESSION_BUS_ADDRESS is not set and {bus} is not a socket"},
        Case{"runtime socket of another user", nullptr, true, Bus::Socket, true, false,
             "DBUS_SESSION_BUS_ADDRESS is not set and {bus} belongs to another user"},
        Case{"disabled", "disabled:", true, Bus::Socket, false, false,
             "DBUS_SESSION_BUS_ADDRESS is \"disabled:\""}));

}  // namespace
}  // namespace lunvestra
