/*
 * Asks the kernel for a socket peer's user id, widened so -1 matches no uid.
 */
#include "platform/PeerCredentials.h"

#include <sys/socket.h>

namespace lunvestra {

int64_t PeerUid(int fd)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
        return -1;
    }
    return cred.uid;
}

}  // namespace lunvestra
