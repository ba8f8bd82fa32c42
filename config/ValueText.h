#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lunvestra {

// Values in the configuration file are bytes. Files written by older tools often hold Latin-1
// or Windows-1252 text, so a value is shown as UTF-8 when it is valid UTF-8 and as Windows-1252
// otherwise; what was not edited is written back byte for byte.

// The length of the well-formed UTF-8 sequence that `bytes` begins with (no overlong form, no
// surrogate, nothing past U+10FFFF); 0 when it begins with none or is empty.
size_t Utf8SequenceLength(std::string_view bytes);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past
// U+10FFFF).
bool IsUtf8(std::string_view bytes);

// The text the bytes show, in UTF-8: the bytes themselves when they are UTF-8, else each byte
// as its Windows-1252 character (the five bytes that code page leaves undefined as the C1
// controls of their value).
std::string DisplayText(std::string_view bytes);

// DisplayText with control characters as "?", so that a line on a terminal shows what the file
// holds and nothing else.
std::string PrintableText(std::string_view bytes);

// What a save writes for a value that was read as `readBytes` and is now shown as `shownText`
// (UTF-8): the bytes read when the text is still what they showed, else the text.
std::string StoredValue(const std::string& readBytes, const std::string& shownText);

}  // namespace lunvestra
