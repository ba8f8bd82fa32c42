#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Sound.h"

namespace lunvestra::test {

// What a fake sound system was asked, shared by every system made for one test: the opens and
// the sounds played, each with the thread it came on.
struct SoundLog {
    std::mutex mutex;
    std::condition_variable changed;
    int opened = 0;
    std::vector<std::string> played;
    std::set<std::thread::id> threads;
    // Play() waits while `hold` is set, as a slow system would.
    bool hold = false;
    // Open() fails with this text while it is not empty.
    std::string refuse;
    // Sounds that are not found, and whether Play() fails outright.
    std::set<std::string> missing;
    bool failing = false;

    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        hold = false;
        changed.notify_all();
    }
    std::vector<std::string> Played()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return played;
    }
};

class FakeSoundSystem : public SoundSystem {
public:
    explicit FakeSoundSystem(SoundLog& log) : log_(log) {}

    std::string Open() override
    {
        std::lock_guard<std::mutex> lock(log_.mutex);
        log_.threads.insert(std::this_thread::get_id());
        ++log_.opened;
        return log_.refuse;
    }

    Result Play(const std::string& sound, std::string& why) override
    {
        std::unique_lock<std::mutex> lock(log_.mutex);
        log_.threads.insert(std::this_thread::get_id());
        log_.changed.wait(lock, [this] { return !log_.hold; });
        if (log_.failing) {
            why = "Not available";
            return Result::Failed;
        }
        if (log_.missing.count(sound) != 0) {
            why = "File or data not found";
            return Result::NotFound;
        }
        log_.played.push_back(sound);
        return Result::Played;
    }

private:
    SoundLog& log_;
};

}  // namespace lunvestra::test
