// The devices' lock on Linux: flock on a file in the system's lock folder. Any user may take
// it: the file is opened for reading only, and made readable by all when this run creates it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "device_lock.h"

namespace zapload {

namespace {

std::string lockFolder() {
    // /run/lock is where the system keeps lock files; a system without it (a bare chroot,
    // say) still has /tmp.
    return ::access("/run/lock", W_OK | X_OK) == 0 ? "/run/lock" : "/tmp";
}

int openLockFile(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        // Not there yet: make it. Another run may make it at the same moment, and a folder
        // that protects other users' files refuses O_CREAT on theirs, so try opening again.
        fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd >= 0) {
            ::fchmod(fd, 0644);  // whatever the umask, every user's run must open it
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

}  // namespace

bool lockDevices() {
    const std::optional<std::string> name = deviceLockName();
    if (!name) {
        return true;
    }
    const int fd = openLockFile(lockFolder() + "/" + *name + ".lock");
    if (fd < 0) {
        return true;
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return !held;
    }
    return true;  // fd stays open, and the lock held, until the process ends
}

}  // namespace zapload
