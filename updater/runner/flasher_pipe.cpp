/*
 * Holds the process-wide flasher pipe and makes its two ends: a named pipe's server end that the
 * updater reads and a client end that flasher runs inherit as their output. MakeFlasherPipe makes
 * the server end before opening the client end by name, and DrainFlasherPipe empties what earlier
 * runs left.
 */
#include "flasher_pipe.h"

FlasherPipe g_FlasherPipe;

namespace {
constexpr wchar_t kPipeName[] = L"\\\\.\\pipe\\ReadPipe";
constexpr DWORD kPipeBufferSize = 2048;
constexpr DWORD kPipeDefaultTimeoutMs = 120000;

bool usable(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}
}  // namespace

void MakeFlasherPipe(FlasherPipe& pipe) {
    if (pipe.readEnd == nullptr) {
        // A byte pipe with a single instance; it must exist before the client end below can open
        // it by name.
        pipe.readEnd = ::CreateNamedPipeW(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, 0, 1,
                                          kPipeBufferSize, kPipeBufferSize, kPipeDefaultTimeoutMs,
                                          nullptr);
    }
    if (pipe.writeEnd == nullptr) {
        // Inheritable, so that it becomes the flasher's standard output and error.
        SECURITY_ATTRIBUTES inherit{};
        inherit.nLength = sizeof(inherit);
        inherit.lpSecurityDescriptor = nullptr;
        inherit.bInheritHandle = TRUE;
        pipe.writeEnd = ::CreateFileW(kPipeName, FILE_WRITE_DATA, 0, &inherit, OPEN_EXISTING, 0,
                                      nullptr);
    }
}

std::size_t DrainFlasherPipe(FlasherPipe& pipe) {
    std::size_t dropped = 0;
    if (!usable(pipe.readEnd)) {
        return dropped;
    }
    HANDLE done = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        return dropped;
    }
    char scratch[updater::kReceiveBufferSize];
    for (;;) {
        DWORD waiting = 0;
        // Ends when nothing waits or the peek fails; more than the scratch holds is read in
        // pieces, so 3000 waiting bytes go as 2048, then 952.
        if (!::PeekNamedPipe(pipe.readEnd, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) {
            break;
        }
        // Only what is already there is read, so the read completes at once.
        OVERLAPPED overlapped{};
        overlapped.hEvent = done;
        const DWORD size = waiting < sizeof(scratch) ? waiting : sizeof(scratch);
        if (!::ReadFile(pipe.readEnd, scratch, size, nullptr, &overlapped) &&
            ::GetLastError() != ERROR_IO_PENDING) {
            break;
        }
        DWORD read = 0;
        if (!::GetOverlappedResult(pipe.readEnd, &overlapped, &read, TRUE) || read == 0) {
            break;
        }
        dropped += read;
    }
    ::CloseHandle(done);
    return dropped;
}
