// Finding and starting the flasher.
#pragma once

#include <windows.h>

#include <string>

// The updater's own folder, where the flasher must stand; anew at every call.
std::wstring FlasherDirectory();

// The start-up record of every flasher run: hidden, no input, output and errors to `output`.
STARTUPINFOW FlasherStartupInfo(HANDLE output);

// Empties the pipe of earlier runs' output, then starts the flasher with this command line.
// Nothing tells the caller whether the start succeeded: the run is followed only through its
// output. The process handle is kept so that WaitForLastFlasher can tell when it has ended.
void StartFlasher(const std::wstring& commandLine, STARTUPINFOW& startup);

// Returns once the last flasher started has ended (at once when none runs), or false as soon
// as `stop` is signalled.
bool WaitForLastFlasher(HANDLE stop);
