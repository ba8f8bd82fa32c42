/*
 * Gives tests a throwaway directory that lives as long as its TempDir object, with free functions
 * that read, write and list files by path; since path() ends with a slash, what operator/ returns
 * can go straight to ReadAll() or WriteAll().
 */
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace lunvestra::test {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at the end of scope.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/lunvestra-XXXXXX";
        // mkdtemp() replaces the six X's in the buffer itself, so it needs the writable data() and
        // leaves the finished name in pattern.
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern + "/";
    }
    ~TempDir()
    {
        // With an error code a failed removal is reported, not thrown; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, ending with "/".
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + name; }

    // The names in it, sorted.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string path_;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream's destructor would swallow a failed write; flushing here brings it out while it
    // can still be thrown.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The names in a directory, sorted, one per line.
inline std::string ListDir(const std::string& dir)
{
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        v.push_back(e.path().filename().string());
    }
    std::sort(v.begin(), v.end());
    std::string names;
    for (const auto& n : v) {
        names += n + "\n";
    }
    return names;
}

inline int OpenDescriptors()
{
    // The count includes the descriptor the iterator itself holds on the directory, so it is meant
    // for comparing two counts.
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

}  // namespace lunvestra::test
