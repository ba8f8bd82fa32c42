/*
 * Turns the ending signals into bytes on one non-blocking pipe. Catch makes the pipe on its first
 * call and installs Note, and Release restores only the signal actions, so the pipe stays open for
 * a later Catch.
 */
#include "platform/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace lunvestra {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGHUP, SIGINT};

int pipeEnds[2] = {-1, -1};

void Note(int)
{
    // The handler can interrupt code that is about to read errno, so the write must leave no trace
    // there.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void Handle(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndingSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

class ProcessSignalPipe final : public SignalPipe {
public:
    int Catch() override
    {
        // One pipe for the process: the handler cannot tell one catcher from another.
        if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
            return -1;
        }
        Handle(Note);
        return pipeEnds[0];
    }
    void Drain() override
    {
        char bytes[16];
        // The reading end is non-blocking, so an empty pipe ends this loop instead of hanging it.
        while (::read(pipeEnds[0], bytes, sizeof bytes) > 0) {
        }
    }
    void Release() override { Handle(SIG_DFL); }
};

}  // namespace

SignalPipe& SystemSignalPipe()
{
    static ProcessSignalPipe pipe;
    return pipe;
}

}  // namespace lunvestra
