#pragma once

#include "../base/console.h"
#include "../base/flasher_settings.h"
#include "../hid/hid_backend.h"

namespace zapload {

// Prints the firmware version of every matching device; returns how many versions it printed,
// or -1 when the listing was cut short for want of memory or of a thread.
int listVersions(const FlasherSettings& settings, HidBackend& backend, Console& console);

}  // namespace zapload
