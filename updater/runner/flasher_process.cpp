#include "flasher_process.h"

#include <vector>

#include "flasher_command.h"
#include "flasher_pipe.h"
#include "flasher_wait.h"

namespace {
// Every flasher started and not yet seen to end. Usually one; a version query whose flasher
// hangs leaves it running, and the next run must not forget it.
std::vector<HANDLE> g_Flashers;

// How long ended flashers may take to go away before the update carries on regardless.
constexpr DWORD kTerminateWaitMs = 5000;

bool hasEnded(HANDLE process) {
    return ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
}

void forgetEndedFlashers() {
    std::erase_if(g_Flashers, [](HANDLE process) {
        if (!hasEnded(process)) {
            return false;
        }
        ::CloseHandle(process);
        return true;
    });
}

// The flashers still running, as one run: it ends when the last of them has ended.
class EarlierFlashers : public updater::FlasherRun {
public:
    explicit EarlierFlashers(HANDLE stop) : stop_(stop) {}

    updater::FlasherState waitForEnd(std::uint32_t ms) override {
        forgetEndedFlashers();
        if (g_Flashers.empty()) {
            return updater::FlasherState::Ended;
        }
        // Any one of them ending, or the program closing, ends this wait early.
        std::vector<HANDLE> handles(g_Flashers.begin(), g_Flashers.end());
        if (stop_ != nullptr) {
            handles.push_back(stop_);
        }
        const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                    handles.data(), FALSE, ms);
        if (stop_ != nullptr && woke == WAIT_OBJECT_0 + handles.size() - 1) {
            return updater::FlasherState::Stopped;
        }
        if (woke == WAIT_FAILED) {
            ::Sleep(ms);  // nothing to wait on usefully; only the time passes
        }
        forgetEndedFlashers();
        return g_Flashers.empty() ? updater::FlasherState::Ended : updater::FlasherState::Running;
    }

    bool takeOutput() override { return DrainFlasherPipe(g_FlasherPipe) > 0; }

    void end() override {
        for (HANDLE process : g_Flashers) {
            ::TerminateProcess(process, 1);
        }
        if (!g_Flashers.empty()) {
            ::WaitForMultipleObjects(static_cast<DWORD>(g_Flashers.size()), g_Flashers.data(),
                                     TRUE, kTerminateWaitMs);
        }
        forgetEndedFlashers();
    }

private:
    HANDLE stop_;
};
}  // namespace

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
    forgetEndedFlashers();
    g_Flashers.push_back(process.hProcess);
}

bool WaitForFlashers(HANDLE stop) {
    EarlierFlashers run(stop);
    return updater::waitForFlasher(run) != updater::FlasherWaitEnd::Stopped;
}
