/*
 * Checks how QuitOnSignal turns bytes in a pipe into an orderly end of the Qt event loop, with no
 * real signal raised. The fake hands out the read end of its own pipe and logs each call, and the
 * tests compare that log once the QuitOnSignal is gone, since its destruction adds the last entry.
 */
#include <QCoreApplication>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/SignalPipe.h"
#include "ui/desktop/QuitOnSignal.h"

namespace {

// Signals as bytes the test writes into a pipe of its own; records each call.
class FakeSignalPipe : public lunvestra::SignalPipe {
public:
    bool refuse = false;
    std::vector<std::string> calls;
    // Stays -1 when Catch refuses, so the destructor closes nothing.
    int ends[2] = {-1, -1};

    ~FakeSignalPipe() override
    {
        for (int fd : ends) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    int Catch() override
    {
        calls.push_back("catch");
        // Non-blocking, or Drain's loop would hang on its last read, once the pipe is empty.
        if (refuse || ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return -1;
        }
        return ends[0];
    }
    void Drain() override
    {
        calls.push_back("drain");
        char bytes[16];
        while (::read(ends[0], bytes, sizeof bytes) > 0) {
        }
    }
    void Release() override { calls.push_back("release"); }
    void Signal() const { QVERIFY(::write(ends[1], "x", 1) == 1); }
};

}  // namespace

class QuitOnSignalTest : public QObject {
    Q_OBJECT

private slots:
    void aSignalEndsTheLoopAfterTheProgramMarkedItsEnd();
    void withoutAPipeTheSignalsKeepTheirActions();
};

void QuitOnSignalTest::aSignalEndsTheLoopAfterTheProgramMarkedItsEnd()
{
    FakeSignalPipe pipe;
    {
        QuitOnSignal quit(pipe);
        int ended = 0;
        quit.OnSignal([&] { ++ended; });
        QVERIFY(!quit.Asked());
        // Two signals before the loop reads: one end, the pipe drained.
        QTimer::singleShot(0, [&] {
            pipe.Signal();
            pipe.Signal();
        });
        // If the signal never ends the loop, exec returns 2 here instead of hanging the test.
        QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(ended, 1);
        QVERIFY(quit.Asked());
        char byte = 0;
        // -1 means empty with the write end still open; a leftover byte would give 1.
        QCOMPARE(::read(pipe.ends[0], &byte, 1), -1);
    }
    QCOMPARE(pipe.calls, (std::vector<std::string>{"catch", "drain", "release"}));
}

void QuitOnSignalTest::withoutAPipeTheSignalsKeepTheirActions()
{
    FakeSignalPipe pipe;
    pipe.refuse = true;
    {
        QuitOnSignal quit(pipe);
        QVERIFY(!quit.Asked());
    }
    // Release is expected even after a failed Catch, but no drain.
    QCOMPARE(pipe.calls, (std::vector<std::string>{"catch", "release"}));
}

QTEST_GUILESS_MAIN(QuitOnSignalTest)
#include "QuitOnSignalTest.moc"
