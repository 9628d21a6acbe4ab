// The one pipe through which every flasher run's standard output and error reach the
// updater. Made by the first version query; both ends stay open until the process ends, so
// the flasher's end is never seen as end of data.
#pragma once

#include <windows.h>

#include "flasher_output.h"

struct FlasherPipe {
    HANDLE readEnd = nullptr;   // server end, read with overlapped reads; null: not made yet
    HANDLE writeEnd = nullptr;  // client end, inherited by every flasher run; null: not opened
    char receiveBuffer[updater::kReceiveBufferSize] = {};
};

extern FlasherPipe g_FlasherPipe;

// Makes whichever end is not made yet. A failed creation is stored as it comes and never
// retried: the readers then simply time out.
void MakeFlasherPipe(FlasherPipe& pipe);

// Reads and drops whatever earlier runs left in the pipe, so that the next reader sees only
// its own run's output. Returns how many bytes it dropped.
std::size_t DrainFlasherPipe(FlasherPipe& pipe);
