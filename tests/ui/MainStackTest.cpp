#include <QtTest>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>

#include "fakes/FakeMemoryMaps.h"
#include "platform/MainStack.h"

using lunvestra::RunWithStackOfAtLeast;

namespace {

// 8 << 20 is 8388608 bytes, eight times what UseAMegabyte touches.
constexpr size_t kRoomy = 8 << 20;

// Touches a megabyte of stack: far more than the small limits below allow.
int UseAMegabyte()
{
    // The reads at both ends are volatile, so the array cannot be optimised away. Each end holds
    // 1, which gives the 2 that the callers look for.
    volatile char block[1 << 20];
    std::memset(const_cast<char*>(block), 1, sizeof block);
    return block[0] + block[sizeof block - 1];
}

// The number travels in the pointer value itself, so nothing is allocated and the joiner compares
// it with 2.
void* UseAMegabyteOnAThread(void*)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(UseAMegabyte()));
}

// Runs `body` in a forked child whose stack limit is `limitBytes`; its exit status, or -1 when
// a signal ended it.
int InChildWithStackLimit(rlim_t limitBytes, const std::function<int()>& body)
{
    const pid_t pid = fork();
    if (pid == 0) {
        // The test framework's crash report is for the test, not for this child.
        std::signal(SIGSEGV, SIG_DFL);
        std::signal(SIGABRT, SIG_DFL);
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        // Only the soft limit changes. The kernel applies it when the main stack grows, so it
        // works on a process already running.
        limit.rlim_cur = limitBytes;
        setrlimit(RLIMIT_STACK, &limit);
        // _exit skips exit handlers and does not flush the buffers copied from the parent, which
        // could otherwise print test output twice.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status lies between 0 and 255, so -1 cannot be mistaken for one.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

uintptr_t Distance(const void* a, const void* b)
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    // Taking the smaller from the larger keeps the unsigned result from wrapping.
    return x > y ? x - y : y - x;
}

}  // namespace

class MainStackTest : public QObject {
    Q_OBJECT

private slots:
    void aSmallLimitIsNoLimitToTheBody();
    void threadsStartedWithoutAStackSizeGetTheRoomyOne();
    void aLimitThatSufficesChangesNothing();
    void theStackComesFromTheMapsWithAGuardPageAndGoesBack();
};

void MainStackTest::aSmallLimitIsNoLimitToTheBody()
{
    // Without the roomy stack the megabyte overflows the stack and ends the child.
    QVERIFY(InChildWithStackLimit(256 << 10, [] { return UseAMegabyte() == 2 ? 7 : 1; }) != 7);
    // 256 << 10 is 262144 bytes, a quarter of the megabyte, so 7 comes back only if the call makes
    // room. The body's result passes through the call and becomes the exit status.
    QCOMPARE(InChildWithStackLimit(256 << 10,
                                   [] {
                                       return RunWithStackOfAtLeast(
                                           kRoomy, [] { return UseAMegabyte() == 2 ? 7 : 1; });
                                   }),
             7);
}

void MainStackTest::threadsStartedWithoutAStackSizeGetTheRoomyOne()
{
    QCOMPARE(
        InChildWithStackLimit(256 << 10,
                              [] {
                                  return RunWithStackOfAtLeast(kRoomy, [] {
                                      pthread_t thread;
                                      // Null attributes give the thread the process's default
                                      // stack size, the one under test. Failure to start it
                                      // returns 1, so it cannot pass for success.
                                      if (pthread_create(&thread, nullptr, UseAMegabyteOnAThread,
                                                         nullptr) != 0) {
                                          return 1;
                                      }
                                      void* result = nullptr;
                                      pthread_join(thread, &result);
                                      return result == reinterpret_cast<void*>(2) ? 7 : 1;
                                  });
                              }),
        7);
}

void MainStackTest::aLimitThatSufficesChangesNothing()
{
    // The limit equals the size asked for, the boundary where "at least" is just met.
    QCOMPARE(InChildWithStackLimit(kRoomy,
                                   [] {
                                       pthread_attr_t before;
                                       size_t beforeSize = 0;
                                       pthread_getattr_default_np(&before);
                                       pthread_attr_getstacksize(&before, &beforeSize);
                                       // Run where it is: the frames stay close together.
                                       const void* here = __builtin_frame_address(0);
                                       const int distance = RunWithStackOfAtLeast(kRoomy, [&] {
                                           const void* there = __builtin_frame_address(0);
                                           // 64 << 10 is 65536 bytes. Frames on one stack lie well
                                           // within that, while a separate stack of 8 MiB would
                                           // normally put them much further apart.
                                           return Distance(here, there) < (64 << 10) ? 7 : 1;
                                       });
                                       pthread_attr_t after;
                                       size_t afterSize = 0;
                                       pthread_getattr_default_np(&after);
                                       pthread_attr_getstacksize(&after, &afterSize);
                                       // Status 2 means that the default thread stack size
                                       // changed, and 1 that the body ran on another stack.
                                       return afterSize == beforeSize ? distance : 2;
                                   }),
             7);
}

// The mapping is the fake's plain memory: the body runs on it, the lowest page is made the
// guard, and all of it is given back; a refused mapping leaves the body where it is.
void MainStackTest::theStackComesFromTheMapsWithAGuardPageAndGoesBack()
{
    const std::string whole = std::to_string(4096 + kRoomy);
    for (const bool refuse : {false, true}) {
        QCOMPARE(InChildWithStackLimit(
                     256 << 10,
                     [&] {
                         lunvestra::test::FakeMemoryMaps maps;
                         maps.refuseMap = refuse;
                         const int ran = RunWithStackOfAtLeast(
                             kRoomy, [&] { return refuse || UseAMegabyte() == 2 ? 7 : 1; }, maps);
                         const std::vector<std::string> expected =
                             refuse ? std::vector<std::string>{"map " + whole}
                                    : std::vector<std::string>{"map " + whole, "protect 0 4096",
                                                               "unmap 0 " + whole};
                         return maps.calls == expected ? ran : 3;
                     }),
                 7);
    }
}

QTEST_GUILESS_MAIN(MainStackTest)
#include "MainStackTest.moc"
