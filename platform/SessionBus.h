#pragma once

#include <sys/types.h>

#include <string>

namespace lunvestra {

// Whether the desktop's session bus exists, looked for where libdbus looks: the address in
// DBUS_SESSION_BUS_ADDRESS, else the socket $XDG_RUNTIME_DIR/bus when it belongs to the user.
// Where neither is found, libdbus "autolaunches" a bus of its own (dbus-launch and a
// dbus-daemon that outlive the program) the first time anything asks for the session bus,
// the toolkit's accessibility bridge and tray included; so nothing may touch D-Bus before
// this says there is a bus.
struct SessionBusCheck {
    bool exists = false;
    std::string why;  // when there is none: the reason, in words for standard error
};

// `address` and `runtimeDir` as the environment has them (null when unset); `uid` is the user
// the socket must belong to. An empty address is none, and so is "disabled:", the address
// KeepDBusFromStartingABus() sets.
SessionBusCheck CheckSessionBus(const char* address, const char* runtimeDir, uid_t uid);

// The check on this process's environment and user, made once, at the first call, and kept:
// KeepDBusFromStartingABus() changes what it reads. Every part of the program that would use
// D-Bus asks this first.
const SessionBusCheck& SessionBus();

// When there is no session bus, points DBUS_SESSION_BUS_ADDRESS at "disabled:", an address
// that libdbus refuses at once without starting anything, so that no part of the program
// (the toolkit's own uses included) can start a bus. Call it before the application object
// exists and before any thread.
void KeepDBusFromStartingABus();

}  // namespace lunvestra
