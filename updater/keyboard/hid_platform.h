// What a platform backend gives CHid. Each backend (win32/, virtual/) defines these; the
// program links exactly one.
#pragma once

#include <windows.h>

#include "keyboard_match.h"

namespace keyboard {

// The present HID interfaces, opened and read the platform's way.
updater::HidInterfaceList& hidInterfaces();

// Has `window` receive WM_DEVICECHANGE for every HID interface that arrives or goes away;
// null when that cannot be arranged.
HDEVNOTIFY registerHidNotification(HWND window);
void unregisterHidNotification(HDEVNOTIFY registration);

}  // namespace keyboard
