#include "monitor/OutageLog.h"

#include <cerrno>
#include <utility>

#include "platform/IoError.h"

namespace lunvestra {

namespace {

// Beyond this many taken names something else is wrong; the error then reaches the operator.
constexpr int kMaxRotationSuffix = 1000;

void RemoveEvery(std::string& text, char c)
{
    for (std::string::size_type at = text.find(c); at != std::string::npos; at = text.find(c)) {
        text.erase(at, 1);
    }
}

bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

}  // namespace

OutageLog::OutageLog(std::string appDir, FileSystem& fs, Clock& clock)
    : appDir_(std::move(appDir)), fs_(fs), clock_(clock)
{
}

void OutageLog::EnsureExists()
{
    if (fs_.Exists(Path())) {
        return;
    }
    CreateWithHeader();
}

std::string OutageLog::RotatedName(const std::string& date, const std::string& time)
{
    std::string name = date + time;
    RemoveEvery(name, '.');
    RemoveEvery(name, ':');
    // Some date forms hold a "/", which would name a directory; control characters would make
    // a name nobody can type.
    RemoveEvery(name, '/');
    std::string clean;
    for (char c : name) {
        if (!IsControl(static_cast<unsigned char>(c))) {
            clean += c;
        }
    }
    return clean + ".log";
}

void OutageLog::RotateIfLarge()
{
    uint64_t size = 0;
    {
        auto file = fs_.OpenAppend(Path());
        size = fs_.Size(Path());
        file->Close();
    }
    std::string time = clock_.TimeText();
    std::string date = clock_.DateText();
    std::string name = RotatedName(date, time);
    if (size <= kRotateAbove) {
        return;
    }

    const std::string stem = name.substr(0, name.size() - 4);
    for (int suffix = 1;; ++suffix) {
        std::string target =
            appDir_ + (suffix == 1 ? name : stem + "-" + std::to_string(suffix) + ".log");
        try {
            fs_.RenameNoReplace(Path(), target);
            break;
        } catch (const IoError& e) {
            if (e.errnum() != EEXIST || suffix >= kMaxRotationSuffix) {
                throw;
            }
        }
    }

    CreateWithHeader();
}

void OutageLog::CreateWithHeader()
{
    auto file = fs_.Create(Path());
    std::string date = clock_.DateText();
    std::string time = clock_.TimeText();
    file->Write("Logfile created: " + date + " " + time + "\r\n");
    file->Close();
}

}  // namespace lunvestra
