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
// output. The process is kept so that WaitForFlashers can tell when it has ended.
void StartFlasher(const std::wstring& commandLine, STARTUPINFOW& startup);

// Returns once every flasher started so far has ended (at once when none runs), or false as
// soon as `stop` is signalled. Their output meanwhile is dropped: nobody follows those runs
// any more. Runs that fall silent for longer than a working flasher does, or outlast every
// healthy run, are ended here, so that a hung flasher cannot hold an update for good.
bool WaitForFlashers(HANDLE stop);
