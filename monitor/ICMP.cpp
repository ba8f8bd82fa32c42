/*
 * Turns the host set last into an IPv4 or IPv6 target and sends it one echo at a time. The setters
 * mark the target stale, Resolve looks it up when LookupDue says so, StartPing sends over the
 * channel of the resolved family, and FinishPing turns the outcome into a reply record or a
 * failure status. Ping runs these in a row with the channel's own wait, while CollectPing serves a
 * caller that waits by itself. Without an IPv4 channel the process ends; a missing IPv6 channel
 * only fails the probe that wanted it.
 */
#include "monitor/ICMP.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/IoError.h"

namespace lunvestra {

namespace {

// Cuts spaces and tabs from both ends and keeps inner ones: for " a b " the first kept index is 1,
// the last is 3, so 3 - 1 + 1 = 3 characters remain.
std::string WithoutBlanksAround(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    // Text of nothing but blanks has no character to start from, and substr would throw for npos.
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::mutex failMutex;
// Callers hold failMutex while they use the returned reference. The handler is built at the first
// call, so it exists however early SetFailHandler runs.
Ticmp::FailHandler& failHandler()
{
    static Ticmp::FailHandler handler;
    return handler;
}

}  // namespace

void Ticmp::SetFailHandler(FailHandler handler)
{
    std::lock_guard<std::mutex> lock(failMutex);
    failHandler() = std::move(handler);
}

void Ticmp::Fail(const std::string& message, Console& console)
{
    // The handler is copied under the lock and called outside it, so a handler that itself calls
    // SetFailHandler does not deadlock.
    FailHandler handler;
    {
        std::lock_guard<std::mutex> lock(failMutex);
        handler = failHandler();
    }
    if (handler) {
        handler(message);
    } else {
        console.ErrorLine("ICMP ERROR: " + message);
    }
    // Reached after a handler that returns as well, because the constructor relies on Fail not
    // coming back: StartPing uses channel_ without a null check.
    console.Exit(1);
}

Ticmp::Ticmp(EchoFacility& echo, const Resolver& resolver, Console& console)
    : echo_(echo), resolver_(resolver)
{
    // Windows needed a socket library start-up and a DLL here; Linux only needs the socket.
    std::string reason;
    channel_ = echo.CreateChannel(reason);
    if (!channel_) {
        Fail("ICMPCreateFile failure: INVALID_HANDLE_VALUE\n" + reason, console);
    }
    requestOptions_ = EchoOptions{};
    requestOptions_.ttl = 64;
    EchoRequestSize = 56;
    EchoReplySize = EchoRequestSize + 28;
    // Both buffers get their length from the size fields here, while StartPing and CollectPing
    // pass the fields' current values. Raising a field later needs a larger buffer with it.
    requestData_ = std::make_unique<uint8_t[]>(EchoRequestSize);
    replyBuffer_ = std::make_unique<uint8_t[]>(EchoReplySize);
    std::memset(requestData_.get(), 0xAA, EchoRequestSize);

    hostName_.clear();
    HostIP.clear();
    address_ = kInaddrNone;
    TimeOut = 3000;
    AlwaysResolve = false;
    needsResolve_ = true;
}

Ticmp::~Ticmp() = default;

void Ticmp::SetAddress(uint32_t address)
{
    // The address still counts as unresolved, although it is known: the next Resolve parses the
    // dotted text stored below and does the reverse lookup and family check.
    needsResolve_ = true;
    ipv6_ = false;
    address_ = address;
    hostName_ = DottedText(address);
    HostIP = hostName_;
}

void Ticmp::SetHostName(const std::string& name)
{
    needsResolve_ = true;
    hostName_ = name;
    // The previous host's address goes at once, so it cannot be read as the new host's before
    // Resolve has run.
    HostIP.clear();
    address_ = kInaddrNone;
    ipv6_ = false;
}

void Ticmp::SetFamily(AddressFamily family)
{
    // Setting the same family again keeps the resolved address and costs no new lookup.
    if (family != family_) {
        family_ = family;
        needsResolve_ = true;
    }
}

// Finishes the resolving of a host given as an IPv4 address; address_ must hold it already. A
// probe limited to IPv6 drops the address and fails.
bool Ticmp::ReverseLookup4()
{
    if (family_ == AddressFamily::V6) {
        address_ = kInaddrNone;
        return false;
    }
    // Without the lookup the name stays as the host was given.
    std::string name;
    if (!NameAddresses) {
    } else if (resolver_.LookupAddress(address_, name)) {
        hostName_ = name;
    } else {
        hostName_ = "Name unavailable";
    }
    // An address whose name cannot be found still counts as resolved, since the echo needs only
    // the address.
    needsResolve_ = false;
    HostIP = DottedText(address_);
    return true;
}

bool Ticmp::ResolveIp6(const std::string& host)
{
    Ip6Address parsed;
    std::string zone;
    // Text with a colon is no host name: malformed, it does not resolve, without a lookup.
    if (!resolver_.ParseAddress6(host, parsed, zone)) {
        return false;
    }
    uint32_t v4 = 0;
    if (IsV4Mapped(parsed, v4)) {
        // An IPv4 host written the IPv6 way is probed over IPv4, as its dotted address would be.
        address_ = v4;
        return ReverseLookup4();
    }
    // Checked after the mapped case above, so a mapped address still passes for a probe limited to
    // IPv4.
    if (family_ == AddressFamily::V4) {
        return false;
    }
    std::string name;
    if (NameAddresses) {
        hostName_ = resolver_.LookupAddress6(parsed, name) ? name : "Name unavailable";
    }
    needsResolve_ = false;
    ipv6_ = true;
    address6_ = parsed;
    zone_ = zone;
    HostIP = Ip6Text(address6_, zone_);
    return true;
}

bool Ticmp::Resolve()
{
    if (hostName_.empty() && address_ == 0) {
        return false;
    }
    // needsResolve_ is cleared only where a host resolved, so a newly set host that fails is
    // looked up again at the next Ping.
    if (!LookupDue()) {
        return true;
    }
    // With AlwaysResolve a name may move from IPv6 to IPv4 between two lookups, and StartPing
    // picks its channel by this flag.
    ipv6_ = false;
    // Blanks around a name or address (a value saved in quotes keeps them) are no part of it.
    const std::string host = WithoutBlanksAround(hostName_);
    if (LooksLikeIp6(host)) {
        address_ = kInaddrNone;
        return ResolveIp6(host);
    }
    address_ = resolver_.ParseAddress(host);
    // No dotted address, so the text is looked up as a name; family_ goes along to limit which
    // address may be found.
    if (address_ == kInaddrNone) {
        std::string official;
        HostAddress found;
        if (!resolver_.LookupHost(host, family_, official, found)) {
            address_ = kInaddrNone;
            return false;
        }
        needsResolve_ = false;
        hostName_ = official;
        if (found.ipv6) {
            ipv6_ = true;
            address6_ = found.v6;
            zone_.clear();
            HostIP = Ip6Text(address6_);
        } else {
            address_ = found.v4;
            HostIP = DottedText(address_);
        }
        return true;
    }
    return ReverseLookup4();
}

// Foretells what Resolve would do without changing the probe, so the two must stay in step. With
// NameAddresses off, a dotted address or text with a colon gives false and a host name gives true.
bool Ticmp::ResolveBlocks() const
{
    if (!LookupDue() || (hostName_.empty() && address_ == 0)) {
        return false;
    }
    if (NameAddresses) {
        return true;
    }
    const std::string host = WithoutBlanksAround(hostName_);
    return !LooksLikeIp6(host) && resolver_.ParseAddress(host) == kInaddrNone;
}

EchoChannel* Ticmp::StartPing()
{
    SendError = 0;
    return StartPing(Resolve());
}

// Takes the result of a Resolve already made, because with AlwaysResolve a second call would
// repeat the lookup.
EchoChannel* Ticmp::StartPing(bool resolved)
{
    SendError = 0;
    // Forgets the earlier echo first, so CollectPing reports Over if this start fails.
    pending_ = nullptr;
    if (!resolved) {
        status = 2;
        return nullptr;
    }
    // A negative timeout would become a wait of weeks as an unsigned count.
    const uint32_t timeout = TimeOut < 0 ? 0u : static_cast<uint32_t>(TimeOut);
    const auto size = static_cast<uint16_t>(EchoRequestSize);
    // A fresh record keeps the SendError of an earlier echo out of FinishPing.
    replyRecord_ = EchoReply{};
    EchoChannel* channel = channel_.get();
    bool sent = false;
    if (ipv6_) {
        // A failed opening leaves channel6_ null, so the next Ping to an IPv6 host tries again.
        if (!channel6_) {
            std::string reason;
            channel6_ = echo_.CreateChannel6(reason);
            if (!channel6_) {
                status = 3;
                NotProbedReason = reason;
                return nullptr;
            }
        }
        channel = channel6_.get();
        sent = channel->StartEcho6(address6_, requestData_.get(), size, requestOptions_, timeout,
                                   replyRecord_);
    } else {
        sent = channel->StartEcho(address_, requestData_.get(), size, requestOptions_, timeout,
                                  replyRecord_);
    }
    if (!sent) {
        // A failed send ends like an unanswered echo, which lets FinishPing set the status and
        // pass on the error number from the record.
        FinishPing(false);
        return nullptr;
    }
    pending_ = channel;
    return channel;
}

EchoProgress Ticmp::CollectPing()
{
    return pending_ != nullptr
               ? pending_->CollectEcho(replyBuffer_.get(), EchoReplySize, replyRecord_)
               : EchoProgress::Over;
}

// Closes the echo for both ways of waiting. An answer leaves status as it was; otherwise it
// becomes 3 or 1.
const EchoReply* Ticmp::FinishPing(bool answered)
{
    pending_ = nullptr;
    if (answered) {
        return &replyRecord_;
    }
    // No IPv6 address to send from: IPv6 is switched off here (disable_ipv6), which no host
    // can answer for.
    if (ipv6_ && replyRecord_.SendError == EADDRNOTAVAIL) {
        status = 3;
        NotProbedReason = "IPv6 is not available here (" + SystemErrorText(EADDRNOTAVAIL) +
                          ": no IPv6 address to send from)";
        return nullptr;
    }
    status = 1;
    SendError = replyRecord_.SendError;
    return nullptr;
}

const EchoReply* Ticmp::Ping()
{
    EchoChannel* channel = StartPing();
    // StartPing has set the status already; going on to FinishPing would turn an unresolved 2 into
    // a 1.
    if (channel == nullptr) {
        return nullptr;
    }
    return FinishPing(channel->AwaitEcho(replyBuffer_.get(), EchoReplySize, replyRecord_) != 0);
}

}  // namespace lunvestra
