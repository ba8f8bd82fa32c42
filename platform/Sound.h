#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace lunvestra {

// A sound system the program plays its cues on: the desktop's, through libcanberra.
class SoundSystem {
public:
    enum class Result : uint8_t { Played, NotFound, Failed };

    virtual ~SoundSystem() = default;
    // Connects to the system: empty, or why it cannot play at all.
    virtual std::string Open() = 0;
    // Starts playing `sound`, a sound theme's name ("network-connectivity-lost") or an absolute
    // path of a sound file, and returns while it plays; a new sound stops the one before.
    // NotFound also stands for a system with no device to play on, which libcanberra does not
    // tell apart. `why` gets the reason when the sound does not play.
    virtual Result Play(const std::string& sound, std::string& why) = 0;
};

// libcanberra's context for this program, not opened yet; libcanberra itself is loaded when the
// first one is made, so a session that plays no sound never maps it. The sound system's library may
// write its own complaints to standard error: those of ALSA's library are silenced, since the
// program says in one line what went wrong.
std::unique_ptr<SoundSystem> MakeCanberraSound();

}  // namespace lunvestra
