#include "monitor/Publication.h"

#include <ctime>
#include <exception>
#include <memory>

#include "config/AppPath.h"
#include "config/StoreScope.h"

namespace lunvestra {

std::string BlankControls(std::string text)
{
    for (char& c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            c = ' ';
        }
    }
    return text;
}

void stat(const std::array<int32_t, SetCount + 1>& states, IndicatorPanel& panel,
          ConfigStore& store, OutageLog& log, int64_t wallMs)
{
    for (int k = 1; k <= SetCount; ++k) {
        panel.SetLedColor(k, StateColor(states[k]));
    }

    bool wrote = false;
    {
        StoreScope scope(store, ConfigPath(log.AppDir()));
        // Opened only for a line: a cycle with none leaves the log alone, and one that has one
        // brings a log that went missing back with its header first.
        std::unique_ptr<OutFile> file;
        std::exception_ptr failure;
        std::string moment;  // the date and time texts, once a line is due
        for (int k = 1; k <= SetCount; ++k) {
            const int32_t state = states[k];
            if (!store.ReadBool("Set" + std::to_string(k), "Logging", false)) {
                continue;
            }
            if (state != ssNoReply && state != ssUnresolved) {
                continue;
            }
            if (moment.empty()) {
                const auto wall = static_cast<std::time_t>(wallMs / 1000);
                moment = log.TheClock().DateTextAt(wall);
                moment += " " + log.TheClock().TimeTextAt(wall);
            }
            std::string caption = BlankControls(panel.Caption(k));
            try {
                if (!file) {
                    file = log.OpenForAppend();
                }
                log.AppendLine(*file, moment + " " + caption + " is down");
                wrote = true;
            } catch (...) {
                failure = std::current_exception();
                break;
            }
        }
        if (file) {
            try {
                log.Close(*file);
            } catch (...) {
                if (!failure) {
                    failure = std::current_exception();
                }
            }
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    // Only a line of ours makes the log grow.
    if (wrote) {
        log.RotateIfLarge();
    }
}

}  // namespace lunvestra
