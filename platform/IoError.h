#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace lunvestra {

// An error whose message is the text the operator sees in the error box.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed file operation, carrying the platform's text for the system error number:
// "File not found", "File access denied", "Disk full", or "I/O error %d".
class IoError : public Error {
public:
    explicit IoError(int errnum);
    // The same failure with a text of the caller's, such as the system's text and the file.
    IoError(int errnum, const std::string& text);
    int errnum() const { return errnum_; }
    // In the system's words: the caller's text when it gave one, else the system's text for
    // the error number ("Permission denied").
    std::string reason() const;

    static std::string TextFor(int errnum);

private:
    int errnum_;
    bool ownText_ = false;
};

// The system's own text for an error number (strerror), e.g. "Resource temporarily unavailable".
std::string SystemErrorText(int errnum);

// Why an operation failed, in the system's words: for an IoError its reason(), for any other
// error its message.
std::string ReasonOf(const std::exception& e);

}  // namespace lunvestra
