/*
 * Plays a slow host from user space. The constructor opens two raw sockets and a wake pipe, then
 * starts one thread, which reads a request, holds it for the delay and sends the reply from the
 * probed address. The destructor sets the stop flag, writes to the pipe to end a poll without
 * timeout, and joins the thread before it closes the descriptors that thread uses. Requests are
 * served one at a time, so one that comes during a hold waits in the socket's queue.
 */
#include "platform/DelayedResponder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/IcmpPacket.h"
#include "support/NetNamespace.h"

namespace lunvestra::test {

DelayedResponder::DelayedResponder(const std::string& address, int delayMs) : delayMs_(delayMs)
{
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    address_ = parsed.s_addr;
    listener_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    sender_ = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    // Evaluated left to right: after a failed socket the pipe is not made and wake_ keeps its -1
    // values, which the destructor tests before it writes or closes.
    if (listener_ < 0 || sender_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
        why_ = std::string("responder sockets: ") + std::strerror(errno);
        return;
    }
    // Bound to the probed address, so the reply leaves from it as the prober expects.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address_;
    if (bind(sender_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        why_ = std::string("bind responder to ") + address + ": " + std::strerror(errno);
        return;
    }
    // Started last, because Run reads the address and descriptors without a lock. After a failure
    // above there is no thread, hence the destructor's joinable test.
    thread_ = std::thread([this] { Run(); });
}

DelayedResponder::~DelayedResponder()
{
    stop_ = true;
    if (wake_[1] >= 0) {
        char byte = 0;
        (void)!write(wake_[1], &byte, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {listener_, sender_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool DelayedResponder::Ok(std::string& why) const
{
    why = why_;
    return why_.empty();
}

void DelayedResponder::Run()
{
    using Clock = std::chrono::steady_clock;
    std::vector<uint8_t> packet(65536);
    std::vector<uint8_t> reply(65536);
    while (!stop_) {
        pollfd ready[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The wake byte is not read here. The continue goes back to the loop condition, and stop_
        // was set before the byte was written.
        if (poll(ready, 2, -1) < 0 || (ready[1].revents & POLLIN) != 0) {
            continue;
        }
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // MSG_DONTWAIT keeps the thread from blocking in a place where the wake pipe could not
        // reach it.
        ssize_t n = recvfrom(listener_, packet.data(), packet.size(), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
        const Clock::time_point arrived = Clock::now();
        if (n <= 0) {
            continue;
        }
        // The destination of the datagram is in its IP header.
        uint32_t destination = 0;
        if (n < 20) {
            continue;
        }
        // Bytes 16 to 19 of an IPv4 header, left in network order like address_, so the two
        // compare without a swap.
        std::memcpy(&destination, &packet[16], 4);
        IcmpMessage icmp = LocateIcmp(packet.data(), static_cast<size_t>(n), true);
        EchoHeader header;
        if (destination != address_ || !EchoHeader::Decode(icmp.data, icmp.length, header) ||
            header.type != kIcmpEcho) {
            continue;
        }
        size_t length = EncodeEchoMessage(
            kIcmpEchoReply, header.identifier, header.sequence, icmp.data + EchoHeader::kSize,
            icmp.length - EchoHeader::kSize, reply.data(), reply.size());
        std::this_thread::sleep_until(arrived + std::chrono::milliseconds(delayMs_.load()));
        // Counted before the reply leaves: the probe may read the count the moment it has it.
        lastHeldUs_ =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - arrived).count();
        ++answered_;
        if (sendto(sender_, reply.data(), length, 0, reinterpret_cast<sockaddr*>(&from),
                   sizeof from) != static_cast<ssize_t>(length)) {
            // A reply that did not leave whole is taken out of the count again.
            --answered_;
        }
    }
}

bool IgnoreEchoInKernel(bool ignore, std::string& why)
{
    return NetNamespace::Run(
        std::string("sysctl -qw net.ipv4.icmp_echo_ignore_all=") + (ignore ? "1" : "0"), why);
}

}  // namespace lunvestra::test
