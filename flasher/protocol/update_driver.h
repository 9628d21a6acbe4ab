// One firmware update of a device, as a state machine over the settings' updateState. The image
// is already loaded into settings.image; this code never opens a file.
#pragma once

#include <string>

#include "../base/console.h"
#include "../base/flasher_settings.h"
#include "../hid/hid_backend.h"
#include "clock.h"

namespace zapload {

// Picks the one device reporting modelName and writes settings.image to it. True when the
// update completed.
bool driveUpdate(FlasherSettings& settings, const std::string& modelName, HidBackend& backend,
                 Console& console, Clock& clock);

// How every failed run ends: its message, if it has one, then the image is given up and the
// state is Idle. Always false.
bool endFailed(FlasherSettings& settings, Console& console, const char* message);

}  // namespace zapload
