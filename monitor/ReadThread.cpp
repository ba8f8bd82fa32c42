/*
 * Runs queued reads one after another on a single detached thread, which the first Ask starts. The
 * queue, the flags and both condition variables sit in a Shared block that the object and the
 * thread own jointly, so the thread can outlive the object. One mutex guards that state but is not
 * held while a read runs.
 */
#include "monitor/ReadThread.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace lunvestra {

struct ReadThread::Shared {
    struct Waiting {
        Asker asker;
        std::function<void()> read;
    };

    mutable std::mutex mutex;
    std::condition_variable wake;
    // Signalled when a read ends, when a waiting one is forgotten and when the thread finishes;
    // Idle and the destructor wait on it.
    mutable std::condition_variable idle;
    std::deque<Waiting> waiting;
    bool started = false;
    bool busy = false;
    bool stopping = false;
    bool finished = false;

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !waiting.empty(); });
            // Tested before the queue is touched, so no further read begins once stopping is set.
            if (stopping) {
                break;
            }
            std::function<void()> read = std::move(waiting.front().read);
            waiting.pop_front();
            // Set under the same lock as the pop, so Pending and Idle never see the read as
            // neither waiting nor running.
            busy = true;
            lock.unlock();
            read();
            // What the read holds is let go here, not under the lock: it may be the last share
            // of a store.
            read = {};
            lock.lock();
            busy = false;
            idle.notify_all();
        }
        finished = true;
        idle.notify_all();
    }
};

ReadThread::ReadThread(int patienceMs)
    : patienceMs_(patienceMs), shared_(std::make_shared<Shared>())
{
}

ReadThread::~ReadThread()
{
    // Declared before the lock, so the dropped reads, and whatever they hold, are destroyed with
    // the mutex free.
    std::deque<Shared::Waiting> dropped;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    dropped.swap(shared_->waiting);
    shared_->stopping = true;
    shared_->wake.notify_all();
    // Without a thread nobody would set `finished`, and the wait would use up the whole patience.
    if (shared_->started) {
        shared_->idle.wait_for(lock, std::chrono::milliseconds(patienceMs_),
                               [this] { return shared_->finished; });
    }
    lock.unlock();
}

void ReadThread::Ask(Asker asker, std::function<void()> read)
{
    // Outlives the lock's block, so a displaced read is destroyed after the mutex is released.
    std::function<void()> replaced;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        bool queued = false;
        for (Shared::Waiting& w : shared_->waiting) {
            if (w.asker == asker) {
                // Keeps its turn: an asker that asks often is not put behind the others.
                replaced = std::exchange(w.read, std::move(read));
                queued = true;
                break;
            }
        }
        if (!queued) {
            shared_->waiting.push_back({asker, std::move(read)});
        }
        if (!shared_->started) {
            shared_->started = true;
            // The thread takes its own share of the state and no pointer to this object.
            std::thread([shared = shared_] { shared->Run(); }).detach();
        }
    }
    shared_->wake.notify_one();
}

void ReadThread::Forget(Asker asker)
{
    // Destroyed after the lock, which is declared later and so released first.
    std::function<void()> dropped;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    for (auto w = shared_->waiting.begin(); w != shared_->waiting.end(); ++w) {
        if (w->asker == asker) {
            dropped = std::move(w->read);
            shared_->waiting.erase(w);
            shared_->idle.notify_all();
            break;
        }
    }
}

size_t ReadThread::Pending() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->waiting.size() + (shared_->busy ? 1 : 0);
}

bool ReadThread::Idle(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->idle.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        // A finished thread counts as idle, as nothing will run any more.
        return (shared_->waiting.empty() && !shared_->busy) || shared_->finished;
    });
}

bool ReadThread::Running() const
{
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->started && !shared_->finished;
}

}  // namespace lunvestra
