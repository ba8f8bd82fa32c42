#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/IoError.h"

namespace lunvestra::test {

// A FileSystem that hands every operation to a real one (the system's by default) and can be told
// to make chosen operations fail with a chosen errno, the way KeePassXC tests its writers with a
// device that fails after N bytes. It also records every operation it serves, in order.
//
//   FakeFileSystem fs;
//   fs.Fail(FsOp::Rename, EIO);                        // every rename fails
//   fs.Fail(FsOp::Write, ENOSPC).AfterBytes(100);      // each file takes 100 bytes, then ENOSPC
//   fs.Fail(FsOp::Sync, EIO).AfterCalls(2).Times(1);   // the third fsync fails, once
//   fs.Fail(FsOp::CreateTemp, EACCES).OnPath("/dir/"); // only for paths containing "/dir/"
//   fs.Fail(FsOp::ReadFile, EACCES).OnPath("x.ini");   // CreateTemp's path is its prefix
//
// Failures of OutFile operations (Write, Sync, Close, FileSize, Truncate) apply to files opened
// through this object. A failing operation does not reach the real file system, except a Write with
// AfterBytes, which writes the bytes up to the limit first. Safe from many threads.
enum class FsOp {
    Exists,
    ReadFile,
    OpenAppend,
    Create,
    CreateTemp,
    Inspect,
    Attributes,
    WriteRefusal,
    Size,
    Rename,
    RenameNoReplace,
    Remove,
    SyncDir,
    List,
    LockForWriting,
    ResolveLinks,
    Stamp,
    Write,     // OutFile::Write
    Sync,      // OutFile::Sync
    Close,     // OutFile::Close
    FileSize,  // OutFile::Size
    Truncate,  // OutFile::Truncate
};

inline const char* FsOpName(FsOp op)
{
    switch (op) {
        case FsOp::Exists:
            return "Exists";
        case FsOp::ReadFile:
            return "ReadFile";
        case FsOp::OpenAppend:
            return "OpenAppend";
        case FsOp::Create:
            return "Create";
        case FsOp::CreateTemp:
            return "CreateTemp";
        case FsOp::Inspect:
            return "Inspect";
        case FsOp::Attributes:
            return "Attributes";
        case FsOp::WriteRefusal:
            return "WriteRefusal";
        case FsOp::Size:
            return "Size";
        case FsOp::Rename:
            return "Rename";
        case FsOp::RenameNoReplace:
            return "RenameNoReplace";
        case FsOp::Remove:
            return "Remove";
        case FsOp::SyncDir:
            return "SyncDir";
        case FsOp::List:
            return "List";
        case FsOp::LockForWriting:
            return "LockForWriting";
        case FsOp::ResolveLinks:
            return "ResolveLinks";
        case FsOp::Stamp:
            return "Stamp";
        case FsOp::Write:
            return "Write";
        case FsOp::Sync:
            return "Sync";
        case FsOp::Close:
            return "Close";
        case FsOp::FileSize:
            return "FileSize";
        case FsOp::Truncate:
            return "Truncate";
    }
    return "?";
}

class FakeFileSystem : public FileSystem {
public:
    // One planned failure. Returned by Fail() for chaining.
    struct Failure {
        FsOp op = FsOp::Write;
        int errnum = EIO;
        int skipCalls = 0;                 // let this many matching calls succeed first
        int times = -1;                    // fail this many times, then succeed; -1: always
        uint64_t afterBytes = UINT64_MAX;  // Write only: per file, the bytes that still get through
        std::string pathPart;              // only calls whose path contains this text

        Failure& AfterCalls(int n)
        {
            skipCalls = n;
            return *this;
        }
        Failure& Times(int n)
        {
            times = n;
            return *this;
        }
        Failure& AfterBytes(uint64_t n)
        {
            afterBytes = n;
            return *this;
        }
        Failure& OnPath(std::string part)
        {
            pathPart = std::move(part);
            return *this;
        }
    };

    struct Call {
        FsOp op;
        std::string path;  // for OutFile operations the path the file was opened as
        bool failed;
    };

    explicit FakeFileSystem(FileSystem& real = SystemFileSystem()) : real_(real) {}

    Failure& Fail(FsOp op, int errnum)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto failure = std::make_unique<Failure>();
        failure->op = op;
        failure->errnum = errnum;
        failures_.push_back(std::move(failure));
        return *failures_.back();
    }

    void ClearFailures()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failures_.clear();
    }

    std::vector<Call> Calls() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    int CountOf(FsOp op) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Call& c : calls_) {
            n += c.op == op ? 1 : 0;
        }
        return n;
    }

    void ClearCalls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    // The paths CreateTemp handed out, in order.
    std::vector<std::string> TempPaths() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tempPaths_;
    }

    bool Exists(const std::string& path) override
    {
        Check(FsOp::Exists, path);
        return real_.Exists(path);
    }
    bool ReadFile(const std::string& path, std::string& content, uint64_t maxBytes) override
    {
        Check(FsOp::ReadFile, path);
        return real_.ReadFile(path, content, maxBytes);
    }
    std::unique_ptr<OutFile> OpenAppend(const std::string& path) override
    {
        Check(FsOp::OpenAppend, path);
        return Wrap(real_.OpenAppend(path), path);
    }
    std::unique_ptr<OutFile> Create(const std::string& path) override
    {
        Check(FsOp::Create, path);
        return Wrap(real_.Create(path), path);
    }
    std::unique_ptr<OutFile> CreateTemp(const std::string& prefix, const FileAttributes& attributes,
                                        std::string& path) override
    {
        Check(FsOp::CreateTemp, prefix);
        std::unique_ptr<OutFile> file = real_.CreateTemp(prefix, attributes, path);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            tempPaths_.push_back(path);
        }
        return Wrap(std::move(file), path);
    }
    Entry Inspect(const std::string& path) override
    {
        Check(FsOp::Inspect, path);
        return real_.Inspect(path);
    }
    std::optional<FileAttributes> Attributes(const std::string& path) override
    {
        Check(FsOp::Attributes, path);
        return real_.Attributes(path);
    }
    int WriteRefusal(const std::string& path) override
    {
        Check(FsOp::WriteRefusal, path);
        return real_.WriteRefusal(path);
    }
    uint64_t Size(const std::string& path) override
    {
        Check(FsOp::Size, path);
        return real_.Size(path);
    }
    void Rename(const std::string& from, const std::string& to) override
    {
        Check(FsOp::Rename, to);
        real_.Rename(from, to);
    }
    void RenameNoReplace(const std::string& from, const std::string& to) override
    {
        Check(FsOp::RenameNoReplace, to);
        real_.RenameNoReplace(from, to);
    }
    void Remove(const std::string& path) override
    {
        Record(FsOp::Remove, path, false);  // never throws, so it never fails
        real_.Remove(path);
    }
    void SyncDir(const std::string& dir) override
    {
        Check(FsOp::SyncDir, dir);
        real_.SyncDir(dir);
    }
    std::vector<std::string> List(const std::string& dir) override
    {
        Check(FsOp::List, dir);
        return real_.List(dir);
    }
    std::unique_ptr<FileLock> LockForWriting(const std::string& path, int timeoutMs) override
    {
        Check(FsOp::LockForWriting, path);
        return real_.LockForWriting(path, timeoutMs);
    }
    // The real one unless set.
    std::optional<std::string> executablePath;
    std::string ExecutablePath() override
    {
        return executablePath ? *executablePath : real_.ExecutablePath();
    }

    std::string ResolveLinks(const std::string& path) override
    {
        Record(FsOp::ResolveLinks, path, false);  // never throws
        return real_.ResolveLinks(path);
    }
    // The real file system's stamp, unless a test set the one to hand out.
    // The directory's name limit, or the one SetNameMax gave.
    size_t NameMax(const std::string& dir) override
    {
        return nameMax_ ? nameMax_ : real_.NameMax(dir);
    }
    void SetNameMax(size_t max) { nameMax_ = max; }

    std::optional<FileStamp> Stamp(const std::string& path) override
    {
        std::optional<std::optional<FileStamp>> told;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            told = stamp_;
        }
        Record(FsOp::Stamp, path, false);  // never throws
        return told ? *told : real_.Stamp(path);
    }
    // Every Stamp from now on gives `stamp` (nullopt: "cannot tell"), whatever the files are.
    void SetStamp(std::optional<FileStamp> stamp)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stamp_ = stamp;
    }

private:
    class File : public OutFile {
    public:
        File(FakeFileSystem& owner, std::unique_ptr<OutFile> real, std::string path)
            : owner_(owner), real_(std::move(real)), path_(std::move(path))
        {
        }
        void Write(std::string_view bytes) override
        {
            uint64_t pass = bytes.size();
            if (int err = owner_.Decide(FsOp::Write, path_, written_, bytes.size(), &pass)) {
                if (pass > 0) {
                    real_->Write(bytes.substr(0, static_cast<size_t>(pass)));
                    written_ += pass;
                }
                throw IoError(err);
            }
            real_->Write(bytes);
            written_ += bytes.size();
        }
        void Sync() override
        {
            owner_.Check(FsOp::Sync, path_);
            real_->Sync();
        }
        uint64_t Size() override
        {
            owner_.Check(FsOp::FileSize, path_);
            return real_->Size();
        }
        void Truncate(uint64_t size) override
        {
            owner_.Check(FsOp::Truncate, path_);
            real_->Truncate(size);
        }
        void Close() override
        {
            if (int err = owner_.Decide(FsOp::Close, path_)) {
                try {
                    real_->Close();  // the descriptor is released all the same, as on Linux
                } catch (...) {
                }
                throw IoError(err);
            }
            real_->Close();
        }

    private:
        FakeFileSystem& owner_;
        std::unique_ptr<OutFile> real_;
        std::string path_;
        uint64_t written_ = 0;
    };

    std::unique_ptr<OutFile> Wrap(std::unique_ptr<OutFile> file, const std::string& path)
    {
        return std::make_unique<File>(*this, std::move(file), path);
    }

    void Record(FsOp op, const std::string& path, bool failed)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back({op, path, failed});
    }

    // The errno of the planned failure that hits this call (its counters advanced), or 0.
    // For a Write, *pass is set to the bytes that still go through first.
    int Decide(FsOp op, const std::string& path, uint64_t written = 0, uint64_t size = 0,
               uint64_t* pass = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        int err = 0;
        uint64_t through = size;
        for (auto& f : failures_) {
            if (f->op != op || f->times == 0) {
                continue;
            }
            if (!f->pathPart.empty() && path.find(f->pathPart) == std::string::npos) {
                continue;
            }
            const bool byBytes = op == FsOp::Write && f->afterBytes != UINT64_MAX;
            if (byBytes && written + size <= f->afterBytes) {
                continue;  // the limit is not reached by this write
            }
            if (f->skipCalls > 0) {
                --f->skipCalls;
                continue;
            }
            if (f->times > 0) {
                --f->times;
            }
            err = f->errnum;
            through = byBytes ? (written >= f->afterBytes ? 0 : f->afterBytes - written) : 0;
            break;
        }
        calls_.push_back({op, path, err != 0});
        if (pass) {
            *pass = through;
        }
        return err;
    }

    void Check(FsOp op, const std::string& path)
    {
        if (int err = Decide(op, path)) {
            throw IoError(err);
        }
    }

    FileSystem& real_;
    mutable std::mutex mutex_;
    std::optional<std::optional<FileStamp>> stamp_;
    size_t nameMax_ = 0;
    std::vector<std::unique_ptr<Failure>> failures_;
    std::vector<Call> calls_;
    std::vector<std::string> tempPaths_;
};

}  // namespace lunvestra::test
