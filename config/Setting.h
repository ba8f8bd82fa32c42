#pragma once

#include <cstdint>
#include <string>

#include "config/ConfigStore.h"

namespace lunvestra {

// Where `setting` delivers the configuration; the main window implements it.
class SettingSink {
public:
    virtual ~SettingSink() = default;
    virtual void ApplyView(int32_t view) = 0;
    virtual void SetEnabled(int k, int32_t enabled) = 0;  // 1 or 0
    virtual void SetTimerInterval(int32_t ms) = 0;
    virtual void SetHostName(int k, const std::string& address) = 0;
    virtual void SetTimeOut(int k, int32_t ms) = 0;
    virtual void SetCaption(int k, const std::string& caption) = 0;
};

// Reads appDir + "lunvestra.ini" through `store` and hands every value to `sink`, in order:
// view; enabled flags 1..60; refresh interval; per set address, timeout, caption.
void setting(ConfigStore& store, const std::string& appDir, SettingSink& sink);

}  // namespace lunvestra
