#include "platform/Sound.h"

#include <alsa/asoundlib.h>
#include <canberra.h>

#include <string>

#include "platform/SharedLibrary.h"

namespace lunvestra {

namespace {

// ALSA's library writes every failure to standard error, several lines a try, for as long as
// the program runs; the program's own line says it once.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// libcanberra and, through its driver, ALSA, Vorbis and their helpers take some 0.6 MiB of a
// process that maps them. Most sessions never play a cue, so they are loaded when the first one
// is to be played, and stay: a sound server's module does not survive being unloaded.
struct Canberra {
    decltype(&ca_context_create) contextCreate = nullptr;
    decltype(&ca_context_change_props) contextChangeProps = nullptr;
    decltype(&ca_context_open) contextOpen = nullptr;
    decltype(&ca_context_destroy) contextDestroy = nullptr;
    decltype(&ca_context_cancel) contextCancel = nullptr;
    decltype(&ca_context_play_full) contextPlayFull = nullptr;
    decltype(&ca_proplist_create) proplistCreate = nullptr;
    decltype(&ca_proplist_sets) proplistSets = nullptr;
    decltype(&ca_proplist_destroy) proplistDestroy = nullptr;
    decltype(&ca_strerror) strerror = nullptr;
    std::string missing;  // why it could not be loaded; empty once it is
    // Why ALSA's library could not be loaded, when it could not: libcanberra's ALSA driver then
    // fails to load too, and says only "No such driver".
    std::string alsaMissing;
};

Canberra Load()
{
    Canberra c;
    // Without ALSA's library there is no ALSA driver to quieten, and a sound system that does
    // not open then says why it is missing.
    if (void* alsa = OpenSharedLibrary("libasound.so.2", c.alsaMissing)) {
        decltype(&snd_lib_error_set_handler) setHandler = nullptr;
        if (std::string ignored;
            FindSymbol(alsa, "snd_lib_error_set_handler", setHandler, ignored)) {
            setHandler(&Quiet);
        }
    }
    void* library = OpenSharedLibrary("libcanberra.so.0", c.missing);
    if (library == nullptr) {
        return c;
    }
    std::string& m = c.missing;
    if (FindSymbol(library, "ca_context_create", c.contextCreate, m) &&
        FindSymbol(library, "ca_context_change_props", c.contextChangeProps, m) &&
        FindSymbol(library, "ca_context_open", c.contextOpen, m) &&
        FindSymbol(library, "ca_context_destroy", c.contextDestroy, m) &&
        FindSymbol(library, "ca_context_cancel", c.contextCancel, m) &&
        FindSymbol(library, "ca_context_play_full", c.contextPlayFull, m) &&
        FindSymbol(library, "ca_proplist_create", c.proplistCreate, m) &&
        FindSymbol(library, "ca_proplist_sets", c.proplistSets, m) &&
        FindSymbol(library, "ca_proplist_destroy", c.proplistDestroy, m) &&
        FindSymbol(library, "ca_strerror", c.strerror, m)) {
        m.clear();
    }
    return c;
}

const Canberra& Library()
{
    static const Canberra library = Load();
    return library;
}

class CanberraSound final : public SoundSystem {
public:
    ~CanberraSound() override
    {
        if (context_ != nullptr) {
            ca_.contextDestroy(context_);
        }
    }

    std::string Open() override
    {
        if (!ca_.missing.empty()) {
            return ca_.missing;
        }
        if (context_ == nullptr) {
            if (const int r = ca_.contextCreate(&context_); r != CA_SUCCESS) {
                context_ = nullptr;
                return WithAlsa(ca_.strerror(r));
            }
            ca_.contextChangeProps(context_, CA_PROP_APPLICATION_NAME, "Lunvestra",
                                   CA_PROP_APPLICATION_ID, "org.lunvestra.Lunvestra",
                                   CA_PROP_APPLICATION_ICON_NAME, "org.lunvestra.Lunvestra",
                                   nullptr);
        }
        if (const int r = ca_.contextOpen(context_); r != CA_SUCCESS) {
            return WithAlsa(ca_.strerror(r));
        }
        // libcanberra unloads its driver module when a context is destroyed, but the ALSA
        // driver's playing thread is detached and still returns into the module's code after
        // it has told the destroyer it is done: a context destroyed as a cue ends (the program
        // quitting just after a set changed) would crash on that thread. The modules are
        // named libcanberra-<driver>.so.
        KeepLoaded("libcanberra-");
        return {};
    }

    Result Play(const std::string& sound, std::string& why) override
    {
        ca_proplist* properties = nullptr;
        if (const int r = ca_.proplistCreate(&properties); r != CA_SUCCESS) {
            why = ca_.strerror(r);
            return Result::Failed;
        }
        const bool file = !sound.empty() && sound.front() == '/';
        ca_.proplistSets(properties, file ? CA_PROP_MEDIA_FILENAME : CA_PROP_EVENT_ID,
                         sound.c_str());
        ca_.proplistSets(properties, CA_PROP_EVENT_DESCRIPTION, "A set's state changed");
        // One cue at a time: a change that comes while the last one plays replaces it.
        ca_.contextCancel(context_, CueId);
        const int r = ca_.contextPlayFull(context_, CueId, properties, nullptr, nullptr);
        ca_.proplistDestroy(properties);
        if (r == CA_SUCCESS) {
            return Result::Played;
        }
        why = ca_.strerror(r);
        return r == CA_ERROR_NOTFOUND ? Result::NotFound : Result::Failed;
    }

private:
    // A sound system that does not open without ALSA's library says which library and why.
    std::string WithAlsa(std::string why) const
    {
        if (!ca_.alsaMissing.empty()) {
            why += "; ALSA's library cannot be loaded: " + ca_.alsaMissing;
        }
        return why;
    }

    static constexpr uint32_t CueId = 1;
    const Canberra& ca_ = Library();
    ca_context* context_ = nullptr;
};

}  // namespace

std::unique_ptr<SoundSystem> MakeCanberraSound()
{
    return std::make_unique<CanberraSound>();
}

}  // namespace lunvestra
