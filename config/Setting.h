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

// A sink that takes every value and keeps none, for readers that want only some of them.
class IgnoringSettingSink : public SettingSink {
public:
    void ApplyView(int32_t) override {}
    void SetEnabled(int, int32_t) override {}
    void SetTimerInterval(int32_t) override {}
    void SetHostName(int, const std::string&) override {}
    void SetTimeOut(int, int32_t) override {}
    void SetCaption(int, const std::string&) override {}
};

// Reads appDir + "lunvestra.ini" through `store` and hands every value to `sink`, in order:
// view; enabled flags 1..60; refresh interval; per set address, timeout, caption.
void setting(ConfigStore& store, const std::string& appDir, SettingSink& sink);
// The same values in the same order, read in the use of `store` the caller opened, so that a
// reader of more than these reads the file once.
void ApplySettingsOf(ConfigStore& store, SettingSink& sink);

// A set's echo timeout in milliseconds from its section of an open store. A section without the
// key behaves as a fresh file's set does (kMissingTimeOut); a present key reads as an integer
// with the default 0, so an empty or malformed value is no wait at all.
inline constexpr int32_t kMissingTimeOut = 3000;
int32_t ReadTimeOut(ConfigStore& store, const std::string& section);

}  // namespace lunvestra
