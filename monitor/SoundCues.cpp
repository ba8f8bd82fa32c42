/*
 * Hands sound requests from the calling thread to one player thread through a single slot, next_,
 * guarded by mutex_. Cue fills the slot and wakes Loop, which empties it, plays the request with
 * the lock released, then signals Drain. The sound system lives wholly on the player thread and so
 * needs no lock. No Cue may run once destruction has begun.
 */
#include "monitor/SoundCues.h"

#include <utility>

namespace lunvestra {

SoundCues::SoundCues(Maker make, Console& console, Threads& threads)
    : make_(std::move(make)), console_(console), threads_(threads)
{
}

SoundCues::~SoundCues()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so the player cannot test its wait condition, miss the change and
        // then sleep through the notify.
        ending_ = true;
    }
    wake_.notify_all();
    if (started_) {
        threads_.Join(thread_);
    }
}

void SoundCues::Cue(const std::string& sound, const std::string& fallback, const std::string& what)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        next_ = std::make_unique<Request>(Request{sound, fallback, what});
        if (!started_) {
            // The thread comes with the first cue: a program that never plays starts none.
            if (const int error = threads_.Start(thread_, nullptr, 256 * 1024, &Run, this);
                error != 0) {
                // started_ stays false, so the next cue tries again to start a thread.
                next_.reset();
                Say("thread", "lunvestra: sounds are off: no thread to play them on (error " +
                                  std::to_string(error) + ")");
                return;
            }
            started_ = true;
        }
    }
    wake_.notify_all();
}

void SoundCues::Drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Both tests are needed: while a sound is being played, next_ is already empty and only busy_
    // tells of it.
    drained_.wait(lock, [this] { return !started_ || (!next_ && !busy_); });
}

void* SoundCues::Run(void* self)
{
    static_cast<SoundCues*>(self)->Loop();
    return nullptr;
}

void SoundCues::Loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || next_; });
        // Tested before next_ is taken, so a request still waiting at destruction is dropped
        // unplayed.
        if (ending_) {
            break;
        }
        const std::unique_ptr<Request> request = std::move(next_);
        busy_ = true;
        lock.unlock();
        Play(*request);
        lock.lock();
        busy_ = false;
        drained_.notify_all();
    }
    lock.unlock();
    system_.reset();
}

void SoundCues::Play(const Request& request)
{
    if (!system_) {
        std::unique_ptr<SoundSystem> system = make_();
        // A system that does not open is destroyed on return; system_ stays empty, which makes the
        // next cue build another.
        if (const std::string why = system->Open(); !why.empty()) {
            Say("open", "lunvestra: sounds are off: the sound system does not open (" + why + ")");
            return;
        }
        system_ = std::move(system);
    }
    std::string why;
    SoundSystem::Result result = system_->Play(request.sound, why);
    if (result == SoundSystem::Result::NotFound && !request.fallback.empty() &&
        request.fallback != request.sound) {
        // The second Play may overwrite `why`, and the message needs the reason the first sound
        // failed.
        const std::string first = why;
        result = system_->Play(request.fallback, why);
        if (result == SoundSystem::Result::Played) {
            // The sound's name serves as the kind, so each missing sound is reported once rather
            // than only the first.
            Say(request.sound, "lunvestra: the sound \"" + request.sound + "\" for " +
                                   request.what + " cannot be played (" + first + "); " +
                                   request.fallback + " plays instead");
            return;
        }
    }
    if (result == SoundSystem::Result::NotFound) {
        // A theme's own sound not found either: most likely no device to play on.
        Say("silent", "lunvestra: sounds are off: \"" + request.sound + "\"" +
                          (request.fallback.empty() || request.fallback == request.sound
                               ? ""
                               : " and " + request.fallback) +
                          " cannot be played (" + why +
                          "); is there a sound device, and the sound theme?");
    } else if (result == SoundSystem::Result::Failed) {
        Say("fails", "lunvestra: sounds are off: the sound system fails (" + why + ")");
        // Made anew with the next cue, in case the system comes back.
        system_.reset();
    }
}

// Each kind of trouble once: the rest of the run is as quiet as the first cue was.
void SoundCues::Say(const std::string& kind, const std::string& line)
{
    if (said_.insert(kind).second) {
        console_.ErrorLine(line);
    }
}

}  // namespace lunvestra
