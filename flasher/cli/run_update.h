// One update from the command line: load the firmware file, then drive the device.
#pragma once

#include "../base/console.h"
#include "../base/flasher_settings.h"
#include "../hid/hid_backend.h"
#include "../protocol/clock.h"

namespace zapload {

// Loads settings.firmwarePath, picks the one device reporting the image's model and updates it.
// True when the update completed.
bool runUpdate(FlasherSettings& settings, HidBackend& backend, Console& console, Clock& clock);

}  // namespace zapload
