// The devices' lock on Windows: a mutex in the global namespace, so that runs in every
// session meet. A run that ends without releasing it leaves it abandoned, which the next run
// takes like a free one.
#include <windows.h>

#include "device_lock.h"

namespace zapload {

bool lockDevices() {
    const std::optional<std::string> name = deviceLockName();
    if (!name) {
        return true;
    }
    const std::string fullName = "Global\\" + *name;
    HANDLE mutex = ::CreateMutexA(nullptr, FALSE, fullName.c_str());
    if (mutex == nullptr) {
        // Made by a run of another user, whose mutex this user may not open: that run is
        // still going, since the mutex lives only as long as a run holds it open.
        return ::GetLastError() != ERROR_ACCESS_DENIED;
    }
    switch (::WaitForSingleObject(mutex, 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
        return true;  // held until the process ends
    case WAIT_TIMEOUT:
        ::CloseHandle(mutex);
        return false;
    default:
        ::CloseHandle(mutex);
        return true;
    }
}

}  // namespace zapload
