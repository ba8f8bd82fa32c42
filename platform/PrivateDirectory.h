#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace lunvestra {

// One name as lstat sees it: a symbolic link is a Link, never followed.
struct PathNode {
    enum Kind { Missing, Directory, Regular, Socket, Link, Other } kind = Missing;
    int64_t uid = -1;
    unsigned mode = 0;  // the permission bits with set-id and sticky
    int error = 0;      // errno when the name could not be looked at (ENOENT is Missing)
};

// The calls the private directory's policy makes, so tests can stage any directory.
class DirectoryCalls {
public:
    virtual ~DirectoryCalls() = default;
    // nullopt when the variable is not set.
    virtual std::optional<std::string> Environment(const std::string& name) = 0;
    virtual int64_t EffectiveUid() = 0;
    virtual PathNode Look(const std::string& path) = 0;
    // The same with every link followed (stat).
    virtual PathNode LookThrough(const std::string& path) = 0;
    // mkdir with mode 0700: 0, or the errno.
    virtual int MakeDirectory(const std::string& path) = 0;
};

DirectoryCalls& SystemDirectoryCalls();

// Where the program keeps what only its user may reach (the store's locks, the single-copy
// guard's lock and socket): the first of
//   $XDG_RUNTIME_DIR/lunvestra, when the runtime directory is private itself;
//   $TMPDIR/lunvestra-UID (/tmp/lunvestra-UID without an absolute TMPDIR);
//   $HOME/.cache/lunvestra;
// that is, once made with mode 0700 when missing, a directory (not a link) of the user's own
// with no rights for group or others, in a parent owned by the user or root that is sticky or
// closed to writing by group and others: nobody else can then rename it or what is in it.
// Another account may take the names in a shared /tmp first; it gains nothing but the next
// place. `why` says, when no place can be trusted, why each was passed over.
struct PrivateDirectoryChoice {
    std::string directory;  // without a trailing "/"; empty when none can be trusted
    std::string why;
};
PrivateDirectoryChoice ChoosePrivateDirectory(DirectoryCalls& calls = SystemDirectoryCalls());

// Why `node`, found at `path`, is not the user's own `kind` (Directory, Regular, Socket) closed
// to group and others when `closed`; empty when it is. The texts name the path.
std::string NotOwn(const std::string& path, const PathNode& node, PathNode::Kind kind, bool closed,
                   int64_t uid);

// An exclusive flock on the lock file at `path`, made with mode 0600 when missing, that only
// this user can hold: a link there is refused, and so is a file of another account's
// (IoError(EPERM, why)). Waits up to `timeoutMs` (0: tries once) for another holder, then fails
// with IoError(EWOULDBLOCK, why), `why` naming the holder where the system tells it. A lock on
// a file that was removed while this one waited counts for nothing: the file the name now leads
// to is locked instead. Released when the object is destroyed; the file stays.
std::unique_ptr<FileLock> TakeLockFile(const std::string& path, int timeoutMs);

}  // namespace lunvestra
