#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/Threads.h"

namespace lunvestra::test {

// Threads that run for real (through the system's, so a cycle still probes in parallel) but
// are counted, named and refused at will. Starts are numbered from 1 (again after Clear); the
// calling thread's number is Current(), 0 on a thread this fake did not start. Lowering is
// recorded, never done.
class FakeThreads : public Threads {
public:
    // The error number the start with this number fails with, or 0 to start it.
    std::function<int(int start)> refuse;

    int Start(Handle& thread, void* stack, size_t stackSize, Body body, void* arg) override
    {
        Launch* launch = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const int n = ++starts_;
            log_.push_back("start " + std::to_string(n));
            if (int rc = refuse ? refuse(n) : 0; rc != 0) {
                return rc;
            }
            launch = &launches_.emplace_back(Launch{n, body, arg});
        }
        const int rc = SystemThreads().Start(thread, stack, stackSize, &Run, launch);
        if (rc == 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            numbers_[thread] = launch->number;
        }
        return rc;
    }

    void Join(Handle thread) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back("join " + std::to_string(numbers_[thread]));
        }
        SystemThreads().Join(thread);
    }

    void LowerCallingThread() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lowered_.insert(current_);
    }

    static int Current() { return current_; }

    // The starts and joins, in order: "start 1", ..., "join 1", ...
    std::vector<std::string> Log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    int Starts() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }
    // The numbers of the threads that lowered themselves (0: one this fake did not start).
    std::set<int> Lowered() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lowered_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        starts_ = 0;
        log_.clear();
        lowered_.clear();
    }

private:
    struct Launch {
        int number;
        Body body;
        void* arg;
    };

    static void* Run(void* launch)
    {
        const Launch& l = *static_cast<Launch*>(launch);
        current_ = l.number;
        return l.body(l.arg);
    }

    static inline thread_local int current_ = 0;
    mutable std::mutex mutex_;
    int starts_ = 0;
    std::vector<std::string> log_;
    std::set<int> lowered_;
    std::deque<Launch> launches_;
    std::map<Handle, int> numbers_;
};

}  // namespace lunvestra::test
