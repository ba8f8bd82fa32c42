#include <gtest/gtest.h>
#include <link.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

#include "platform/Sound.h"
#include "support/AlsaFile.h"
#include "support/Precondition.h"
#include "support/TempDir.h"

namespace lunvestra {
namespace {

using test::Played;

// The bytes written once playing has stopped: the file grows while a sound plays.
std::uintmax_t Settled(const std::string& file)
{
    // Unchanged for a second: a sound plays out in a quarter of one.
    std::uintmax_t before = Played(file);
    for (int i = 0, still = 0; i < 200 && still < 4; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        const std::uintmax_t now = Played(file);
        still = now == before ? still + 1 : 0;
        before = now;
    }
    return before;
}

TEST(CanberraSound, PlaysThemeSoundsAndFilesIntoTheDeviceAndFindsNoUnknownOne)
{
    LUNVESTRA_REQUIRE(std::filesystem::exists(test::ThemeSound),
                      "the freedesktop sound theme (sound-theme-freedesktop)");
    test::TempDir home;
    const std::string file = home / "sound.raw";
    test::PlayIntoFile(home.path(), file);

    const std::unique_ptr<SoundSystem> sound = MakeCanberraSound();
    ASSERT_EQ(sound->Open(), "");
    EXPECT_EQ(Played(file), 0u) << "opening plays nothing";
    std::string why;
    ASSERT_EQ(sound->Play("network-connectivity-lost", why), SoundSystem::Result::Played) << why;
    const std::uintmax_t lost = Settled(file);
    EXPECT_GT(lost, 20000u);

    EXPECT_EQ(sound->Play("no-such-sound-anywhere", why), SoundSystem::Result::NotFound);
    EXPECT_EQ(why, "File or data not found");
    EXPECT_EQ(sound->Play("/nonexistent/lost.oga", why), SoundSystem::Result::NotFound);
    EXPECT_EQ(Settled(file), lost) << "nothing played";

    ASSERT_EQ(sound->Play(test::ThemeSound, why), SoundSystem::Result::Played) << why;
    EXPECT_GT(Settled(file), lost + 10000);
}

// Whether a library whose file name is `name` is mapped into the process.
bool Mapped(std::string_view name)
{
    struct Search {
        std::string_view name;
        bool found = false;
    } search{name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            Search& s = *static_cast<Search*>(data);
            const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
            s.found = s.found || path.ends_with("/" + std::string(s.name));
            return 0;
        },
        &search);
    return search.found;
}

// The driver's playing thread is detached and runs its module's code after destroying the
// context has waited for it: the module has to outlive a sound system ended while a cue plays.
TEST(CanberraSound, ItsDriverStaysLoadedWhenEndedWhilePlaying)
{
    LUNVESTRA_REQUIRE(std::filesystem::exists(test::ThemeSound),
                      "the freedesktop sound theme (sound-theme-freedesktop)");
    test::TempDir home;
    const std::string file = home / "sound.raw";
    test::PlayIntoFile(home.path(), file);

    std::unique_ptr<SoundSystem> sound = MakeCanberraSound();
    ASSERT_EQ(sound->Open(), "");
    ASSERT_TRUE(Mapped("libcanberra-alsa.so"));
    std::string why;
    ASSERT_EQ(sound->Play("network-connectivity-lost", why), SoundSystem::Result::Played) << why;
    sound.reset();
    EXPECT_TRUE(Mapped("libcanberra-alsa.so"));
}

}  // namespace
}  // namespace lunvestra
