// The keyboard's firmware version as the last version query read it.
#pragma once

#include <windows.h>

#include "flasher_output.h"

// Nine characters and a terminating zero; all zero until a version has been read. Shown only
// in the update's confirmation box.
extern wchar_t deviceVersion[updater::kVersionLength + 1];

// 1 once a version has been read; cleared by a successful update so that the keyboard's next
// arrival reads the new one.
extern int versionKnown;
