#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/Console.h"
#include "platform/Sound.h"
#include "platform/Threads.h"

namespace lunvestra {

// Plays the sound of a set going down or coming back on a thread of its own, so that neither
// the window nor a cycle ever waits for the sound system. The system is made and opened on
// the thread, with the first cue; one that cannot open is tried again with the next cue. A
// cue that comes while the one before has not started yet takes its place: what plays is
// the latest word. A sound that is not found gives way to its fallback, then to silence. What
// goes wrong is said once on standard error, and nothing else changes.
class SoundCues {
public:
    using Maker = std::function<std::unique_ptr<SoundSystem>()>;

    explicit SoundCues(Maker make, Console& console = SystemConsole(),
                       Threads& threads = SystemThreads());
    ~SoundCues();
    SoundCues(const SoundCues&) = delete;
    SoundCues& operator=(const SoundCues&) = delete;

    // Asks for `sound` (a theme's name or an absolute path), or `fallback` when that is not
    // found; returns at once. `what` names the cue on standard error ("a set going down").
    void Cue(const std::string& sound, const std::string& fallback, const std::string& what);
    // Waits until every cue asked for has been handed to the sound system.
    void Drain();

private:
    struct Request {
        std::string sound;
        std::string fallback;
        std::string what;
    };
    static void* Run(void* self);
    void Loop();
    void Play(const Request& request);
    void Say(const std::string& kind, const std::string& line);

    Maker make_;
    Console& console_;
    Threads& threads_;
    Threads::Handle thread_ = 0;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::unique_ptr<Request> next_;
    bool busy_ = false;
    bool ending_ = false;
    // Touched by the player's thread only.
    std::unique_ptr<SoundSystem> system_;
    std::set<std::string> said_;  // the kinds of trouble said, under mutex_ before the thread
};

}  // namespace lunvestra
