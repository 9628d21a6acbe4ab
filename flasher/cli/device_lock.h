// One flasher at a time talks to the devices: a second run, from a console or from the
// update window, must never write to a keyboard that another run is writing. The lock is
// system-wide (a named mutex on Windows, a lock file on Linux) and held until the process
// ends, so that a run that dies or is ended gives it back.
#pragma once

#include <optional>
#include <string>

namespace zapload {

// The lock's name for the devices this program reaches; none when it reaches no devices
// that another run could share. Given by the HID backend linked in.
std::optional<std::string> deviceLockName();

// Takes the lock for the rest of the process's life. False only when another run holds it;
// a system that cannot provide the lock at all does not stop the run.
bool lockDevices();

}  // namespace zapload
