#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "support/Precondition.h"

namespace lunvestra::test {

// Runs a body in a forked child inside a new user and mount namespace, where the child is root
// (uid and gid 0, mapped to the parent's ids) and may mount file systems that only it sees: a
// tiny tmpfs to fill up, or a read-only view of a directory. The child's result travels back to
// the parent through a pipe, so the parent's gtest assertions check it. Works as root and as a
// normal user; mounts vanish with the child.
//
//   LUNVESTRA_REQUIRE_SANDBOX();
//   SandboxResult r = Sandbox::Run([&] {
//       Sandbox::MountTmpfs(dir, 16384);
//       ...
//       return std::string("text for the parent");
//   });
//   ASSERT_TRUE(r.ok) << r.error;
//   EXPECT_EQ(r.value, "text for the parent");
//
// The body must not use gtest assertions (they would run in the child); it throws to fail.
// The namespaces are made in the forked child, which has one thread, so Run works even when the
// test process already runs other threads (the kernel refuses a user namespace to a process with
// a second thread); call it from one thread at a time. The child ends with _exit.
struct SandboxResult {
    bool ok = false;    // the body ran to its end and returned `value`
    std::string value;  // what the body returned
    std::string error;  // otherwise: why not (namespace set-up, exception, crash, exit)
};

class Sandbox {
public:
    // Whether a user + mount namespace can be made here; `why` tells why not. Probed once.
    static bool Available(std::string* why = nullptr);

    static SandboxResult Run(const std::function<std::string()>& body);

    // Runs the body in a forked child without new namespaces, for limits and identities that
    // must not touch the test process (a descriptor limit, another user). A child that is still
    // running after `alarmSeconds` is killed by SIGALRM, so a body that blocks fails the test
    // instead of hanging it. Needs no namespace support.
    static SandboxResult RunInChild(const std::function<std::string()>& body,
                                    unsigned alarmSeconds = 30);
    // In a forked child only: gives up the capabilities that let root pass file permission
    // checks (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER), for the programs it executes
    // too, so that a mode of 000 bites root as it bites an operator; the uid stays. Without them
    // already, nothing changes.
    static void DropFileOverrides();

    // A body returning a trivially copyable struct; throws std::runtime_error when the child
    // did not deliver it.
    template <class T>
    static T RunFor(const std::function<T()>& body)
    {
        static_assert(std::is_trivially_copyable_v<T>, "send strings with Run");
        SandboxResult r = Run([&] {
            T value = body();
            return std::string(reinterpret_cast<const char*>(&value), sizeof value);
        });
        if (!r.ok || r.value.size() != sizeof(T)) {
            throw std::runtime_error("sandbox: " + (r.ok ? std::string("short result") : r.error));
        }
        T value;
        std::memcpy(&value, r.value.data(), sizeof value);
        return value;
    }

    // Inside the body only: mounts a tmpfs of `sizeBytes` bytes at the existing directory `dir`
    // (mode 0777). Throws std::runtime_error with the errno text on failure.
    static void MountTmpfs(const std::string& dir, uint64_t sizeBytes);
    // Inside the body only: makes `dir` (a directory or file) read-only by a bind mount of itself
    // remounted read-only, keeping the flags the original mount locks. Throws on failure.
    static void RemountReadOnly(const std::string& dir);
};

}  // namespace lunvestra::test

// Skips the test when no namespace can be made; fails it instead when CI=true.
#define LUNVESTRA_REQUIRE_SANDBOX()                                              \
    do {                                                                         \
        std::string lunvestraWhy_;                                               \
        LUNVESTRA_REQUIRE(::lunvestra::test::Sandbox::Available(&lunvestraWhy_), \
                          "a user+mount namespace: " + lunvestraWhy_);           \
    } while (0)
