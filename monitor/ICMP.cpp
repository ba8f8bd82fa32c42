/*
 * Pings a host given by name or address. SetHostName or SetAddress stores the target and marks it
 * for lookup; Ping first calls Resolve, then sends to address_ through the channel opened in the
 * constructor. A ping that fails returns null with status 1 or 2, while failing to open the
 * channel goes through Fail and the handler shared by all objects.
 */
#include "monitor/ICMP.h"

#include <cstring>
#include <mutex>

namespace lunvestra {

namespace {

std::string WithoutBlanksAround(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    // Empty or all-blank text gives an empty string; substr at npos would throw.
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

std::mutex failMutex;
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
    FailHandler handler;
    {
        std::lock_guard<std::mutex> lock(failMutex);
        // Copied under the lock and called without it, so a handler may itself call SetFailHandler
        // without a deadlock.
        handler = failHandler();
    }
    if (handler) {
        handler(message);
    } else {
        console.ErrorLine("ICMP ERROR: " + message);
    }
    // Runs after a handler too: the handler replaces the error line, not the exit.
    console.Exit(1);
}

Ticmp::Ticmp(EchoFacility& echo, const Resolver& resolver, Console& console) : resolver_(resolver)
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
    // Both buffers are allocated once for these sizes, while Ping passes the current sizes to the
    // channel, so enlarging either needs a new buffer.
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
    needsResolve_ = true;
    address_ = address;
    hostName_ = DottedText(address);
    HostIP = hostName_;
}

void Ticmp::SetHostName(const std::string& name)
{
    needsResolve_ = true;
    hostName_ = name;
    HostIP.clear();
    address_ = kInaddrNone;
}

bool Ticmp::Resolve()
{
    if (hostName_.empty() && address_ == 0) {
        return false;
    }
    if (!LookupDue()) {
        return true;
    }
    // Blanks around a name or address (a value saved in quotes keeps them) are no part of it.
    const std::string host = WithoutBlanksAround(hostName_);
    address_ = resolver_.ParseAddress(host);
    if (address_ == kInaddrNone) {
        std::string official;
        uint32_t found = kInaddrNone;
        // The results go to locals, so a failed lookup keeps hostName_; needsResolve_ is cleared
        // only on success.
        if (!resolver_.LookupName(host, official, found)) {
            address_ = kInaddrNone;
            return false;
        }
        needsResolve_ = false;
        address_ = found;
        hostName_ = official;
        HostIP = DottedText(address_);
        return true;
    }
    std::string name;
    // The address is known by now, so a missing name changes only hostName_ and Resolve still
    // succeeds.
    if (resolver_.LookupAddress(address_, name)) {
        hostName_ = name;
    } else {
        hostName_ = "Name unavailable";
    }
    needsResolve_ = false;
    HostIP = DottedText(address_);
    return true;
}

const EchoReply* Ticmp::Ping()
{
    if (!Resolve()) {
        status = 2;
        return nullptr;
    }
    // A negative timeout would become a wait of weeks as an unsigned count.
    uint32_t timeout = TimeOut < 0 ? 0u : static_cast<uint32_t>(TimeOut);
    uint32_t replies = channel_->SendEcho(address_, requestData_.get(),
                                          static_cast<uint16_t>(EchoRequestSize), requestOptions_,
                                          replyBuffer_.get(), EchoReplySize, timeout, replyRecord_);
    if (replies == 0) {
        status = 1;
        return nullptr;
    }
    // Points to a member that the next Ping uses again, so the caller must be done with it by
    // then.
    return &replyRecord_;
}

}  // namespace lunvestra
