#include "config/IniFile.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_set>

#include "platform/IoError.h"

namespace lunvestra {

namespace ini {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

enum class Kind { Other, Section, Entry };

// One line of the text: [begin, contentEnd) is its content, [contentEnd, next) its line ending.
struct Line {
    size_t begin = 0;
    size_t contentEnd = 0;
    size_t next = 0;
    Kind kind = Kind::Other;
    std::string_view name;  // section name or key, trimmed
    size_t valueBegin = 0;  // for an entry: first byte of the trimmed value
    size_t valueEnd = 0;    // for an entry: end of the trimmed value
};

// Walks the lines of a text one by one.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text)
    {
        if (text_.substr(0, 3) == "\xEF\xBB\xBF") {
            pos_ = 3;
        }
    }
    // From the line that starts at `pos`, which the text's first reader found.
    LineReader(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

    bool Next(Line& line)
    {
        if (pos_ >= text_.size()) {
            return false;
        }
        line = Line{};
        line.begin = pos_;
        size_t nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            // A lone CR at the very end is the line's ending, as it would be once a LF follows.
            line.contentEnd = text_.size();
            if (line.contentEnd > pos_ && text_[line.contentEnd - 1] == '\r') {
                --line.contentEnd;
            }
            line.next = text_.size();
        } else {
            line.contentEnd = (nl > pos_ && text_[nl - 1] == '\r') ? nl - 1 : nl;
            line.next = nl + 1;
        }
        pos_ = line.next;
        Classify(line);
        return true;
    }

private:
    void Classify(Line& line) const
    {
        std::string_view content = text_.substr(line.begin, line.contentEnd - line.begin);
        size_t first = 0;
        while (first < content.size() && IsBlank(content[first])) {
            ++first;
        }
        if (first == content.size() || content[first] == ';') {
            return;
        }
        if (content[first] == '[') {
            size_t close = content.rfind(']');
            if (close != std::string_view::npos && close > first) {
                line.kind = Kind::Section;
                line.name = Trim(content.substr(first + 1, close - first - 1));
            }
            return;
        }
        size_t eq = content.find('=');
        if (eq == std::string_view::npos) {
            return;
        }
        line.kind = Kind::Entry;
        line.name = Trim(content.substr(0, eq));
        size_t vb = eq + 1;
        size_t ve = content.size();
        while (vb < ve && IsBlank(content[vb])) {
            ++vb;
        }
        while (ve > vb && IsBlank(content[ve - 1])) {
            --ve;
        }
        line.valueBegin = line.begin + vb;
        line.valueEnd = line.begin + ve;
    }

    std::string_view text_;
    size_t pos_ = 0;
};

// Reads trim the blanks around a value, so a value with blanks of its own at either end is
// written in double quotes, and so is one that is itself wrapped in quotes; a read takes off one
// wrapping pair.
bool IsQuoted(std::string_view v)
{
    return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}

std::string_view Unquote(std::string_view v)
{
    return IsQuoted(v) ? v.substr(1, v.size() - 2) : v;
}

std::string QuoteIfNeeded(std::string v)
{
    if (!v.empty() && (IsBlank(v.front()) || IsBlank(v.back()) || IsQuoted(v))) {
        return '"' + v + '"';
    }
    return v;
}

std::string_view LineEnding(std::string_view text)
{
    size_t nl = text.find('\n');
    if (nl != std::string_view::npos && nl > 0 && text[nl - 1] == '\r') {
        return "\r\n";
    }
    return "\n";
}

}  // namespace

bool NamesEqual(std::string_view a, std::string_view b)
{
    a = Trim(a);
    b = Trim(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string Sanitize(std::string_view s)
{
    std::string out(s);
    for (char& c : out) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return out;
}

std::optional<std::string_view> Find(std::string_view text, std::string_view section,
                                     std::string_view key)
{
    // Names as Set would write them, so that what is written reads back.
    std::string sec = Sanitize(section);
    std::string k = Sanitize(key);
    LineReader reader(text);
    Line line;
    bool inSection = false;
    while (reader.Next(line)) {
        if (line.kind == Kind::Section) {
            if (inSection) {
                return std::nullopt;  // only the first section of the name counts
            }
            inSection = NamesEqual(line.name, sec);
        } else if (inSection && line.kind == Kind::Entry && NamesEqual(line.name, k)) {
            return Unquote(text.substr(line.valueBegin, line.valueEnd - line.valueBegin));
        }
    }
    return std::nullopt;
}

std::string Set(std::string_view text, std::string_view section, std::string_view key,
                std::string_view value)
{
    const std::string sec = Sanitize(Trim(section));
    const std::string k = Sanitize(Trim(key));
    const std::string v = QuoteIfNeeded(Sanitize(value));
    const std::string_view eol = LineEnding(text);

    LineReader reader(text);
    Line line;
    bool inSection = false;
    bool sectionFound = false;
    Line last;  // the section's header or its last entry so far
    while (reader.Next(line)) {
        if (line.kind == Kind::Section) {
            if (inSection) {
                break;
            }
            if (NamesEqual(line.name, sec)) {
                inSection = sectionFound = true;
                last = line;
            }
            continue;
        }
        if (!inSection || line.kind != Kind::Entry) {
            continue;
        }
        if (NamesEqual(line.name, k)) {
            // Replace the value in place: from the first byte after "=" and its blanks to the end
            // of the line's content; the line ending stays.
            size_t from = line.valueBegin;
            std::string out;
            out.reserve(text.size() + v.size());
            out.append(text.substr(0, from));
            out.append(v);
            out.append(text.substr(line.contentEnd));
            return out;
        }
        last = line;
    }

    std::string out;
    out.reserve(text.size() + sec.size() + k.size() + v.size() + 8);
    if (sectionFound) {
        size_t at = last.next;
        out.append(text.substr(0, at));
        if (text[last.next - 1] != '\n') {
            // The last line of the file had no line ending, or only the CR of one.
            out.append(text[last.next - 1] == '\r' ? std::string_view("\n") : eol);
        }
        out.append(k).append("=").append(v).append(eol);
        out.append(text.substr(at));
        return out;
    }
    out.append(text);
    if (!text.empty() && text.back() != '\n') {
        out.append(text.back() == '\r' ? std::string_view("\n") : eol);
    }
    out.append("[").append(sec).append("]").append(eol);
    out.append(k).append("=").append(v).append(eol);
    return out;
}

std::string_view Truncate(std::string_view value, size_t maxBytes)
{
    if (value.size() <= maxBytes) {
        return value;
    }
    auto byte = [&](size_t i) { return static_cast<unsigned char>(value[i]); };
    // value[maxBytes] is the first byte cut off. When it continues a sequence that began
    // before the cut, cut back to that sequence's lead byte.
    size_t i = maxBytes;
    int back = 0;
    while (back < 3 && i > 0 && (byte(i) & 0xC0) == 0x80) {
        --i;
        ++back;
    }
    if (back > 0 && byte(i) >= 0xC0) {
        unsigned char lead = byte(i);
        size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (i + len > maxBytes) {
            return value.substr(0, i);
        }
    }
    return value.substr(0, maxBytes);
}

namespace {

std::string NameKey(std::string_view name)
{
    std::string key(Trim(name));
    for (char& c : key) {
        c = AsciiLower(c);
    }
    return key;
}

}  // namespace

namespace {

// FNV-1a over the names as NameKey gives them, the section's, a "\n" (which no name holds),
// then the key's.
class NameHash {
public:
    void Add(std::string_view name)
    {
        for (char c : Trim(name)) {
            Mix(static_cast<unsigned char>(AsciiLower(c)));
        }
    }
    void Separate() { Mix('\n'); }
    uint64_t Value() const { return hash_; }

private:
    void Mix(unsigned char byte)
    {
        hash_ ^= byte;
        hash_ *= 0x100000001b3ull;
    }
    uint64_t hash_ = 0xcbf29ce484222325ull;
};

uint64_t EntryHash(std::string_view section, std::string_view key)
{
    NameHash hash;
    hash.Add(section);
    hash.Separate();
    hash.Add(key);
    return hash.Value();
}

}  // namespace

Index::Index(std::string text) : text_(std::move(text))
{
    std::unordered_set<std::string> sections;
    LineReader reader(text_);
    Line line;
    NameHash section;
    uint32_t sectionLine = 0;
    bool collecting = false;  // in the first section of its name
    while (reader.Next(line)) {
        if (line.kind == Kind::Section) {
            collecting = sections.insert(NameKey(line.name)).second;
            section = NameHash();
            section.Add(line.name);
            section.Separate();
            sectionLine = static_cast<uint32_t>(line.begin);
        } else if (collecting && line.kind == Kind::Entry) {
            NameHash entry = section;
            entry.Add(line.name);
            slots_.push_back({entry.Value(), static_cast<uint32_t>(line.begin), sectionLine});
        }
    }
    // Stable: among entries of one key, the first in the file stays first.
    std::stable_sort(slots_.begin(), slots_.end(),
                     [](const Slot& a, const Slot& b) { return a.hash < b.hash; });
    slots_.shrink_to_fit();
}

std::optional<std::string_view> Index::Find(std::string_view section, std::string_view key) const
{
    const std::string sec = Sanitize(section);
    const std::string k = Sanitize(key);
    const uint64_t hash = EntryHash(sec, k);
    auto it = std::lower_bound(slots_.begin(), slots_.end(), hash,
                               [](const Slot& slot, uint64_t h) { return slot.hash < h; });
    for (; it != slots_.end() && it->hash == hash; ++it) {
        Line header, entry;
        LineReader(text_, it->sectionLine).Next(header);
        LineReader(text_, it->line).Next(entry);
        if (NamesEqual(header.name, sec) && NamesEqual(entry.name, k)) {
            return Unquote(std::string_view(text_).substr(entry.valueBegin,
                                                          entry.valueEnd - entry.valueBegin));
        }
    }
    return std::nullopt;
}

}  // namespace ini

void IniFile::ThrowReadError(const std::exception& e) const
{
    throw Error("Unable to read " + path_ + ": " + ReasonOf(e));
}

bool IniFile::Exists() const
{
    try {
        return fs_.Exists(path_);
    } catch (const std::exception& e) {
        ThrowReadError(e);
    }
}

std::optional<std::string> IniFile::Load() const
{
    std::string text;
    try {
        if (!fs_.ReadFile(path_, text, kMaxFileBytes)) {
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        ThrowReadError(e);
    }
    return text;
}

std::string IniFile::WriteEntry(std::string_view section, std::string_view key,
                                std::string_view value)
{
    return Replace([&](const std::string& old, bool) -> std::optional<std::string> {
        return ini::Set(old, section, key, value);
    });
}

std::string IniFile::CreateWhole(const std::string& text)
{
    return Replace([&](const std::string&, bool existed) -> std::optional<std::string> {
        if (existed) {
            return std::nullopt;
        }
        return text;
    });
}

std::string IniFile::Replace(const Edit& edit)
{
    const std::string failure = "Unable to write to " + path_;
    std::string target;
    std::unique_ptr<FileLock> lock;
    try {
        target = fs_.ResolveLinks(path_);
        lock = fs_.LockForWriting(target, lockTimeoutMs_);
    } catch (const std::exception& e) {
        // A lock that is held too long or may not be trusted is named, and so is its holder.
        throw Error(failure + ": " + ReasonOf(e));
    }
    try {
        const std::string dir = DirOf(target);
        const std::string prefix = TempNamePrefix(target, fs_.NameMax(dir));
        // Writers that lock elsewhere (another runtime directory, root beside the user) may be
        // writing their own temporaries right now, so the lock proves nothing stale.
        RemoveStaleTemporaries(fs_, dir, prefix);
        std::string old;
        const bool existed = fs_.ReadFile(target, old, kMaxFileBytes);
        std::optional<std::string> text = edit(old, existed);
        if (!text || (existed && *text == old)) {
            return std::string();
        }
        std::optional<FileAttributes> attributes;
        if (existed) {
            // A rename would replace a file that may not be written, as its owner meant it.
            if (const int refusal = fs_.WriteRefusal(target)) {
                throw IoError(refusal);
            }
            attributes = fs_.Attributes(target);
        }
        ReplaceFile(fs_, dir + prefix, attributes.value_or(FileAttributes{}), target, *text);
        return dir;
    } catch (const std::exception& e) {
        throw Error(failure + ": " + ReasonOf(e));
    }
}

}  // namespace lunvestra
