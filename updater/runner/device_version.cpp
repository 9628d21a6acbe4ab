/*
 * Zero-initialized storage for the shared version text and its flag.
 */
#include "device_version.h"

wchar_t deviceVersion[updater::kVersionLength + 1] = {};
int versionKnown = 0;
