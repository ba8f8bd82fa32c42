/*
 * Turns system error numbers into exceptions with two wordings: a short message for the operator
 * and the system's own reason.
 */
#include "platform/IoError.h"

#include <cerrno>
#include <cstring>

namespace lunvestra {

IoError::IoError(int errnum) : Error(TextFor(errnum)), errnum_(errnum) {}

IoError::IoError(int errnum, const std::string& text) : Error(text), errnum_(errnum), ownText_(true)
{
}

std::string IoError::reason() const
{
    // Without a caller's text, what() holds only TextFor's wording, so the reason is looked up
    // again from the number.
    return ownText_ ? std::string(what()) : SystemErrorText(errnum_);
}

std::string IoError::TextFor(int errnum)
{
    switch (errnum) {
        case ENOENT:
        case ENOTDIR:
            return "File not found";
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
            return "File access denied";
        case ENOSPC:
        case EDQUOT:
            return "Disk full";
        default:
            return "I/O error " + std::to_string(errnum);
    }
}

std::string SystemErrorText(int errnum)
{
    char buffer[256];
    // The GNU strerror_r returns the text, possibly without using buffer; the returned string
    // copies it before buffer goes away.
    return strerror_r(errnum, buffer, sizeof buffer);
}

std::string ReasonOf(const std::exception& e)
{
    if (const auto* io = dynamic_cast<const IoError*>(&e)) {
        return io->reason();
    }
    return e.what();
}

}  // namespace lunvestra
