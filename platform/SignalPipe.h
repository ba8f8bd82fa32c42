#pragma once

namespace lunvestra {

// The signals that end the program from outside (SIGTERM, SIGHUP, SIGINT), caught into a pipe:
// the handler only writes a byte, which the event loop reads on the main thread.
class SignalPipe {
public:
    virtual ~SignalPipe() = default;
    // Catches the signals; the pipe's reading end, or -1 when no pipe could be made (the
    // signals then keep their actions).
    virtual int Catch() = 0;
    // Reads every byte that waits, so the reading end is quiet again.
    virtual void Drain() = 0;
    // Gives the signals their default actions back.
    virtual void Release() = 0;
};

SignalPipe& SystemSignalPipe();

}  // namespace lunvestra
