// The shipped flasher reaches the system's HID devices: one lock for the whole system.
#include "device_lock.h"

namespace zapload {

std::optional<std::string> deviceLockName() {
    return "zapload4.hid";
}

}  // namespace zapload
