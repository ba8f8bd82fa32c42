/*
 * Keeps one text log through the injected file system and clock: opens it, adds lines, moves it
 * aside once it has grown too big and starts a new one. Each new log is made by CreateWithHeader,
 * which lets its errors out bare; the methods that call it add the path once through Raise. A
 * writer takes a handle from OpenForAppend and passes it to AppendLine and then Close, while
 * RotateIfLarge opens and closes a handle of its own.
 */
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

// Takes an unsigned char because a plain char may be signed: a byte above 0x7F, as in UTF-8 text,
// would then be negative and count as below 0x20.
bool IsControl(unsigned char c)
{
    return c < 0x20 || c == 0x7F;
}

}  // namespace

OutageLog::OutageLog(std::string appDir, FileSystem& fs, Clock& clock)
    : appDir_(std::move(appDir)), fs_(fs), clock_(clock)
{
}

void OutageLog::Raise(const IoError& e) const
{
    // The error number is carried over unchanged, so callers can still tell errors apart by it.
    throw IoError(e.errnum(), std::string(e.what()) + ": " + Path());
}

void OutageLog::EnsureExists()
{
    try {
        if (!fs_.Exists(Path())) {
            CreateWithHeader();
        }
    } catch (const IoError& e) {
        Raise(e);
    }
}

std::unique_ptr<OutFile> OutageLog::OpenForAppend()
{
    try {
        try {
            return fs_.OpenAppend(Path());
        } catch (const IoError& e) {
            if (e.errnum() != ENOENT) {
                throw;
            }
        }
        // When another program creates the log between the failed open and this call,
        // CreateWithHeader returns false and the second open takes that program's file.
        CreateWithHeader();
        return fs_.OpenAppend(Path());
    } catch (const IoError& e) {
        Raise(e);
    }
}

void OutageLog::AppendLine(OutFile& file, const std::string& line)
{
    try {
        // Read before the write, because a write that fails halfway may already have lengthened
        // the file.
        const uint64_t before = file.Size();
        try {
            file.Write(line + "\r\n");
        } catch (const IoError&) {
            try {
                file.Truncate(before);
            } catch (const IoError&) {
                // The write's error is the one to report; nothing more can be done here.
            }
            throw;
        }
    } catch (const IoError& e) {
        Raise(e);
    }
}

void OutageLog::Close(OutFile& file)
{
    try {
        file.Close();
    } catch (const IoError& e) {
        Raise(e);
    }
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
        // OpenForAppend and Close add the path to their own errors, so only Size is wrapped in
        // Raise here; wrapping all three would append the path twice.
        std::unique_ptr<OutFile> file = OpenForAppend();
        try {
            size = file->Size();
        } catch (const IoError& e) {
            Raise(e);
        }
        Close(*file);
    }
    std::string time = clock_.TimeText();
    std::string date = clock_.DateText();
    std::string name = RotatedName(date, time);
    if (size <= kRotateAbove) {
        return;
    }

    try {
        // RotatedName ends every name in the four characters ".log", so "abc.log" has the stem
        // "abc" and its second try is "abc-2.log".
        const std::string stem = name.substr(0, name.size() - 4);
        for (int suffix = 1;; ++suffix) {
            std::string target =
                appDir_ + (suffix == 1 ? name : stem + "-" + std::to_string(suffix) + ".log");
            try {
                fs_.RenameNoReplace(Path(), target);
                break;
            } catch (const IoError& e) {
                // Only a taken name leads to another try; any other error, or a name still taken
                // at suffix 1000, ends the loop with the full log in place.
                if (e.errnum() != EEXIST || suffix >= kMaxRotationSuffix) {
                    throw;
                }
            }
        }
        // A false result needs no handling: another program has then already put a log at the
        // path.
        CreateWithHeader();
    } catch (const IoError& e) {
        Raise(e);
    }
}

bool OutageLog::CreateWithHeader()
{
    std::unique_ptr<OutFile> file;
    try {
        file = fs_.Create(Path());
    } catch (const IoError& e) {
        if (e.errnum() == EEXIST) {
            return false;
        }
        throw;
    }
    std::string date = clock_.DateText();
    std::string time = clock_.TimeText();
    try {
        file->Write("Logfile created: " + date + " " + time + "\r\n");
        file->Close();
    } catch (const IoError&) {
        // A log without its header would stay so for good; without a log, the next cycle
        // creates it again.
        file.reset();
        // The handle is let go before the removal, since some platforms refuse to remove a file
        // that is still open.
        fs_.Remove(Path());
        throw;
    }
    return true;
}

}  // namespace lunvestra
