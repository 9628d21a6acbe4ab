// Reading one string of a module's string table.
#pragma once

#include <windows.h>

#include <string>

// The string with this ID, empty when its block or entry is missing or empty.
std::wstring LoadStringResource(HMODULE module, unsigned id);
