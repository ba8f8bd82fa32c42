#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Console.h"
#include "platform/EchoFacility.h"
#include "platform/Resolver.h"

namespace lunvestra {

// The echo probe of one host set: resolves its host, sends one echo per Ping and records a
// failure in `status` (0 answered or not probed, 1 no reply, 2 unresolved).
class Ticmp {
public:
    // Shows the fatal report; must not return control to the probe. Without one the report
    // goes to standard error as "ICMP ERROR: <message>". Ticmp::Fail exits with status 1 after
    // it: the program could not monitor, which must not read as success to a session manager
    // or a script.
    using FailHandler = std::function<void(const std::string& message)>;
    static void SetFailHandler(FailHandler handler);
    [[noreturn]] static void Fail(const std::string& message, Console& console = SystemConsole());

    // `console` hears the fatal report when no handler shows it, and ends the process.
    Ticmp(EchoFacility& echo = SystemEchoFacility(), const Resolver& resolver = SystemResolver(),
          Console& console = SystemConsole());
    ~Ticmp();
    Ticmp(const Ticmp&) = delete;
    Ticmp& operator=(const Ticmp&) = delete;

    uint32_t Address() const { return address_; }
    void SetAddress(uint32_t address);
    const std::string& HostName() const { return hostName_; }
    void SetHostName(const std::string& name);

    int32_t TimeOut = 3000;
    std::string HostIP;
    int32_t EchoReplySize = 84;
    int32_t EchoRequestSize = 56;
    int32_t status = 0;
    bool AlwaysResolve = false;

    // Resolves when needed, sends one echo and waits for it. The reply record (with the round
    // trip in microseconds) when a reply came, else nullptr. Valid until the next Ping.
    const EchoReply* Ping();
    // True when Address holds an address to probe.
    bool Resolve();

    bool NeedsResolve() const { return needsResolve_; }
    // Whether the next Ping looks its host up first: until the host set last has been resolved,
    // and every time with AlwaysResolve.
    bool LookupDue() const { return AlwaysResolve || needsResolve_; }

private:
    const Resolver& resolver_;
    std::unique_ptr<EchoChannel> channel_;
    std::unique_ptr<uint8_t[]> requestData_;
    std::unique_ptr<uint8_t[]> replyBuffer_;
    EchoReply replyRecord_;
    EchoOptions requestOptions_;
    uint32_t address_ = 0xFFFFFFFFu;
    std::string hostName_;
    bool needsResolve_ = true;
};

}  // namespace lunvestra
