#pragma once

#include "../base/console.h"
#include "../hid/hid_backend.h"
#include "../protocol/clock.h"

namespace zapload {

// The whole program after the locale is set. Returns the exit status: 0 after a completed
// update or a listing that printed a version, 1 otherwise.
int zaploadMain(int argc, const char* const* argv, HidBackend& backend, Console& console,
                Clock& clock);

// Platform: the locale, and the way the console's texts (GBK bytes) reach the user's screen;
// called once, before anything is written.
void prepareConsole();

}  // namespace zapload
