#include "platform/FileSystem.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/IoError.h"

namespace lunvestra {

namespace {

class PosixFile : public OutFile {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    void Write(std::string_view bytes) override
    {
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw IoError(errno);
            }
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

    void Sync() override
    {
        if (::fsync(fd_) != 0) {
            throw IoError(errno);
        }
    }

    uint64_t Size() override
    {
        struct stat st;
        if (::fstat(fd_, &st) != 0) {
            throw IoError(errno);
        }
        return static_cast<uint64_t>(st.st_size);
    }

    void Truncate(uint64_t size) override
    {
        int rc;
        do {
            rc = ::ftruncate(fd_, static_cast<off_t>(size));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            throw IoError(errno);
        }
    }

    void Close() override
    {
        int fd = fd_;
        fd_ = -1;
        // Linux releases the descriptor even when close reports an error; never retry.
        if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
            throw IoError(errno);
        }
    }

private:
    int fd_;
};

int OpenChecked(const std::string& path, int flags, mode_t mode = 0666)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw IoError(errno);
    }
    return fd;
}

class PosixFileSystem : public FileSystem {
public:
    bool Exists(const std::string& path) override
    {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }

    bool ReadFile(const std::string& path, std::string& content) override
    {
        content.clear();
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return false;
            }
            throw IoError(errno);
        }
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                int e = errno;
                ::close(fd);
                throw IoError(e);
            }
            if (n == 0) {
                break;
            }
            content.append(buffer, static_cast<size_t>(n));
        }
        ::close(fd);
        return true;
    }

    std::unique_ptr<OutFile> OpenAppend(const std::string& path) override
    {
        // O_NONBLOCK: opening a FIFO for writing would otherwise wait for a reader forever. A
        // regular file ignores the flag.
        int fd;
        do {
            fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            int e = errno;
            struct stat st;
            // ENXIO: a FIFO without a reader, or a socket.
            if (e == EISDIR || (e == ENXIO && ::stat(path.c_str(), &st) == 0)) {
                throw IoError(kNotRegularFile, "Not a regular file");
            }
            throw IoError(e);
        }
        auto file = std::make_unique<PosixFile>(fd);
        struct stat st;
        if (::fstat(fd, &st) != 0) {
            throw IoError(errno);
        }
        if (!S_ISREG(st.st_mode)) {
            throw IoError(kNotRegularFile, "Not a regular file");
        }
        return file;
    }

    std::unique_ptr<OutFile> Create(const std::string& path) override
    {
        return std::make_unique<PosixFile>(
            OpenChecked(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOCTTY));
    }

    std::unique_ptr<OutFile> CreateTemp(const std::string& dir, unsigned mode,
                                        std::string& path) override
    {
        std::string pattern = dir + ".lunvestra-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) {
            throw IoError(errno);
        }
        path.assign(name.data());
        if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
            int e = errno;
            ::close(fd);
            ::unlink(path.c_str());
            throw IoError(e);
        }
        return std::make_unique<PosixFile>(fd);
    }

    int Mode(const std::string& path) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            return -1;
        }
        return static_cast<int>(st.st_mode & 07777);
    }

    uint64_t Size(const std::string& path) override
    {
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) {
            throw IoError(errno);
        }
        return static_cast<uint64_t>(st.st_size);
    }

    void Rename(const std::string& from, const std::string& to) override
    {
        if (::rename(from.c_str(), to.c_str()) != 0) {
            throw IoError(errno);
        }
    }

    void RenameNoReplace(const std::string& from, const std::string& to) override
    {
        if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                      RENAME_NOREPLACE) == 0) {
            return;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            throw IoError(errno);
        }
        // File systems without RENAME_NOREPLACE: link() refuses an existing target too.
        if (::link(from.c_str(), to.c_str()) != 0) {
            throw IoError(errno);
        }
        ::unlink(from.c_str());
    }

    void Remove(const std::string& path) override { ::unlink(path.c_str()); }

    void SyncDir(const std::string& dir) override
    {
        int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            throw IoError(errno);
        }
        int rc = ::fsync(fd);
        int e = errno;
        ::close(fd);
        if (rc != 0 && e != EINVAL) {
            throw IoError(e);
        }
    }
};

}  // namespace

std::string FileSystem::ResolveLinks(const std::string& path)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return current;
        }
        std::vector<char> buffer(st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 4096);
        ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<size_t>(n) >= buffer.size()) {
            return current;
        }
        std::string target(buffer.data(), static_cast<size_t>(n));
        if (target.empty()) {
            return current;
        }
        if (target[0] != '/') {
            size_t slash = current.rfind('/');
            if (slash != std::string::npos) {
                target = current.substr(0, slash + 1) + target;
            }
        }
        current = target;
    }
    return current;
}

FileSystem& SystemFileSystem()
{
    static PosixFileSystem fs;
    return fs;
}

}  // namespace lunvestra
