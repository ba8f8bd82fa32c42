#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lunvestra::test {

// libcanberra's ALSA driver playing into a file instead of a device, as users' systems play
// into theirs: a private HOME whose .asoundrc makes the default device a file PCM, and
// CANBERRA_DRIVER=alsa. ALSA's file PCM writes each opening of the device from the file's
// start, so it writes through a pipe to `cat`, which appends: the file holds every sound
// played. Set up before the first sound is played: ALSA reads its configuration once.
inline void PlayIntoFile(const std::string& home, const std::string& file)
{
    std::ofstream(home + "/.asoundrc")
        << "pcm.!default { type file; slave.pcm \"null\"; file \"| cat >> " << file
        << "\"; format \"raw\" }\npcm.null { type null }\n";
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("CANBERRA_DRIVER", "alsa", 1);
    ::unsetenv("CANBERRA_DEVICE");
}

// The bytes played so far.
inline std::uintmax_t Played(const std::string& file)
{
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    return error ? 0 : size;
}

// Debian's sound theme, which the program's default sounds come from.
inline const char* const ThemeSound = "/usr/share/sounds/freedesktop/stereo/complete.oga";

}  // namespace lunvestra::test
