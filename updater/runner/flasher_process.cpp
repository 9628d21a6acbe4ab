#include "flasher_process.h"

#include <vector>

#include "flasher_command.h"
#include "flasher_pipe.h"

namespace {
HANDLE g_LastFlasher = nullptr;
}

std::wstring FlasherDirectory() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return updater::folderOfPath(path);
}

STARTUPINFOW FlasherStartupInfo(HANDLE output) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    return startup;
}

void StartFlasher(const std::wstring& commandLine, STARTUPINFOW& startup) {
    DrainFlasherPipe(g_FlasherPipe);
    if (!updater::fitsCommandLineBuffer(commandLine)) {
        return;
    }
    // The system may write into the command line, so it goes in a buffer of our own.
    std::vector<wchar_t> buffer(updater::kCommandLineCapacity, L'\0');
    commandLine.copy(buffer.data(), commandLine.size());
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return;
    }
    ::CloseHandle(process.hThread);
    if (g_LastFlasher != nullptr) {
        ::CloseHandle(g_LastFlasher);
    }
    g_LastFlasher = process.hProcess;
}

bool WaitForLastFlasher(HANDLE stop) {
    if (g_LastFlasher == nullptr) {
        return true;
    }
    HANDLE handles[] = {g_LastFlasher, stop};
    return ::WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0;
}
