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
// failure in `status` (0 answered or not probed, 1 no reply, 2 unresolved, 3 not probed: no
// IPv6 here for a host that has only an IPv6 address).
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

    // The IPv4 address probed: all ones until resolved, and while the host is an IPv6 one.
    uint32_t Address() const { return address_; }
    void SetAddress(uint32_t address);
    const std::string& HostName() const { return hostName_; }
    void SetHostName(const std::string& name);
    // Which addresses the host may be probed at; a change makes the next Ping resolve again.
    AddressFamily Family() const { return family_; }
    void SetFamily(AddressFamily family);
    // Whether the resolved host is probed over IPv6, and at which address.
    bool ProbesIpv6() const { return ipv6_; }
    const Ip6Address& Address6() const { return address6_; }

    int32_t TimeOut = 3000;
    std::string HostIP;
    int32_t EchoReplySize = 84;
    int32_t EchoRequestSize = 56;
    int32_t status = 0;
    bool AlwaysResolve = false;
    // Whether a host given as an address is looked up in reverse for the name HostName()
    // gives. A program that never shows that name (the check) saves the lookup.
    bool NameAddresses = true;
    // After a Ping without a reply: the system's error number when its request could not be
    // sent, else 0.
    int32_t SendError = 0;
    // After a Ping that set status 3: why the host could not be probed.
    std::string NotProbedReason;

    // Resolves when needed, sends one echo and waits for it. The reply record (with the round
    // trip in microseconds) when a reply came, else nullptr. Valid until the next Ping.
    const EchoReply* Ping();
    // True when Address holds an address to probe.
    bool Resolve();

    // Ping in two phases, for a caller that waits for many probes' replies at once; Ping is
    // both, with the channel's own wait between them. StartPing resolves when needed (or takes
    // `resolved`, what a Resolve the caller made returned) and sends the echo: the channel
    // whose reply is to be collected, or nullptr when the Ping is over already, with status,
    // SendError and NotProbedReason as Ping leaves them.
    EchoChannel* StartPing();
    EchoChannel* StartPing(bool resolved);
    // What has arrived for the echo StartPing sent (EchoChannel::CollectEcho).
    EchoProgress CollectPing();
    // Ends the Ping whose reply came (`answered`) or whose wait ended: Ping's result.
    const EchoReply* FinishPing(bool answered);
    // Whether the next Resolve asks the name service and may block: a host name, or with
    // NameAddresses an address's reverse name.
    bool ResolveBlocks() const;

    bool NeedsResolve() const { return needsResolve_; }
    // Whether the next Ping looks its host up first: until the host set last has been resolved,
    // and every time with AlwaysResolve.
    bool LookupDue() const { return AlwaysResolve || needsResolve_; }

private:
    bool ResolveIp6(const std::string& host);
    bool ReverseLookup4();

    EchoFacility& echo_;
    const Resolver& resolver_;
    std::unique_ptr<EchoChannel> channel_;
    // Opened at the first echo to an IPv6 host: a program that never probes one opens none.
    std::unique_ptr<EchoChannel> channel6_;
    // The channel of the echo StartPing sent, until it is collected.
    EchoChannel* pending_ = nullptr;
    std::unique_ptr<uint8_t[]> requestData_;
    std::unique_ptr<uint8_t[]> replyBuffer_;
    EchoReply replyRecord_;
    EchoOptions requestOptions_;
    uint32_t address_ = 0xFFFFFFFFu;
    std::string hostName_;
    bool needsResolve_ = true;
    AddressFamily family_ = AddressFamily::Any;
    bool ipv6_ = false;
    Ip6Address address6_;
    std::string zone_;
};

}  // namespace lunvestra
