#include "platform/Sound.h"

#include <alsa/asoundlib.h>
#include <canberra.h>

#include <mutex>

namespace lunvestra {

namespace {

// ALSA's library writes every failure to standard error, several lines a try, for as long as
// the program runs; the program's own line says it once.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

class CanberraSound final : public SoundSystem {
public:
    ~CanberraSound() override
    {
        if (context_ != nullptr) {
            ca_context_destroy(context_);
        }
    }

    std::string Open() override
    {
        static std::once_flag quiet;
        std::call_once(quiet, [] { snd_lib_error_set_handler(&Quiet); });
        if (context_ == nullptr) {
            if (const int r = ca_context_create(&context_); r != CA_SUCCESS) {
                context_ = nullptr;
                return ca_strerror(r);
            }
            ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Lunvestra",
                                    CA_PROP_APPLICATION_ID, "org.lunvestra.Lunvestra",
                                    CA_PROP_APPLICATION_ICON_NAME, "org.lunvestra.Lunvestra",
                                    nullptr);
        }
        if (const int r = ca_context_open(context_); r != CA_SUCCESS) {
            return ca_strerror(r);
        }
        return {};
    }

    Result Play(const std::string& sound, std::string& why) override
    {
        ca_proplist* properties = nullptr;
        if (const int r = ca_proplist_create(&properties); r != CA_SUCCESS) {
            why = ca_strerror(r);
            return Result::Failed;
        }
        const bool file = !sound.empty() && sound.front() == '/';
        ca_proplist_sets(properties, file ? CA_PROP_MEDIA_FILENAME : CA_PROP_EVENT_ID,
                         sound.c_str());
        ca_proplist_sets(properties, CA_PROP_EVENT_DESCRIPTION, "A set's state changed");
        // One cue at a time: a change that comes while the last one plays replaces it.
        ca_context_cancel(context_, CueId);
        const int r = ca_context_play_full(context_, CueId, properties, nullptr, nullptr);
        ca_proplist_destroy(properties);
        if (r == CA_SUCCESS) {
            return Result::Played;
        }
        why = ca_strerror(r);
        return r == CA_ERROR_NOTFOUND ? Result::NotFound : Result::Failed;
    }

private:
    static constexpr uint32_t CueId = 1;
    ca_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundSystem> MakeCanberraSound()
{
    return std::make_unique<CanberraSound>();
}

}  // namespace lunvestra
