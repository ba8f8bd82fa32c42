#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/StoredHistory.h"

namespace lunvestra::test {

// A store reader on a disk that stalls: while stalled (as it starts), every read waits until
// Release() (30 s at most), then answers as `inner` does. Safe on any thread; tells how many reads
// began and ended, on which threads and for which ranges.
class StalledHistorySource : public HistorySource {
public:
    explicit StalledHistorySource(std::shared_ptr<const HistorySource> inner)
        : inner_(std::move(inner))
    {
    }

    HistorySlice Read(int k, int64_t fromMs, int64_t toMs) const override
    {
        Wait(fromMs, toMs);
        Ended ended(*this);
        return inner_->Read(k, fromMs, toMs);
    }
    HistorySlice ReadAt(int k, int64_t fromMs, int64_t toMs, int64_t nowMs) const override
    {
        Wait(fromMs, toMs);
        Ended ended(*this);
        return inner_->ReadAt(k, fromMs, toMs, nowMs);
    }
    StoreHealth Health() const override { return inner_->Health(); }

    // Reads from now on go through, and so do those waiting.
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalled_ = false;
        changed_.notify_all();
    }
    // Reads from now on wait again.
    void Stall()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stalled_ = true;
    }
    // Waits until `n` reads have begun; false on timeout.
    bool WaitBegun(int n, int timeoutMs = 10'000) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return begun_ >= n; });
    }
    int Begun() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return begun_;
    }
    int Finished() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    std::vector<std::thread::id> Threads() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return threads_;
    }
    // The system's numbers of those threads, as /proc/self/task names them.
    std::vector<pid_t> Tasks() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tasks_;
    }
    // The [from, to] of each read, in the order they began.
    std::vector<std::pair<int64_t, int64_t>> Ranges() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ranges_;
    }

private:
    struct Ended {
        explicit Ended(const StalledHistorySource& source) : source_(source) {}
        ~Ended()
        {
            std::lock_guard<std::mutex> lock(source_.mutex_);
            ++source_.ended_;
            source_.changed_.notify_all();
        }
        const StalledHistorySource& source_;
    };

    void Wait(int64_t fromMs, int64_t toMs) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++begun_;
        threads_.push_back(std::this_thread::get_id());
        tasks_.push_back(::gettid());
        ranges_.emplace_back(fromMs, toMs);
        changed_.notify_all();
        // A test that never lets it answer fails on what it sees meanwhile, instead of hanging;
        // so does a caller that waits for the read on the thread the test runs on.
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return !stalled_; });
    }

    std::shared_ptr<const HistorySource> inner_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stalled_ = true;
    mutable int begun_ = 0;
    mutable int ended_ = 0;
    mutable std::vector<std::thread::id> threads_;
    mutable std::vector<pid_t> tasks_;
    mutable std::vector<std::pair<int64_t, int64_t>> ranges_;
};

}  // namespace lunvestra::test
