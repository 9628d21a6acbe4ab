#include "flasher_process.h"

#include <vector>

#include "flasher_command.h"
#include "flasher_pipe.h"
#include "flasher_wait.h"

namespace {
// How long ended flashers may take to go away before the update carries on regardless.
constexpr DWORD kTerminateWaitMs = 5000;

bool hasEnded(HANDLE process) {
    return ::WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
}

void forgetEndedFlashers(std::vector<HANDLE>& flashers) {
    std::erase_if(flashers, [](HANDLE process) {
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
    EarlierFlashers(std::vector<HANDLE>& flashers, HANDLE stop) : flashers_(flashers), stop_(stop) {}

    updater::FlasherState waitForEnd(std::uint32_t ms) override {
        forgetEndedFlashers(flashers_);
        if (flashers_.empty()) {
            return updater::FlasherState::Ended;
        }
        // Any one of them ending, or the program closing, ends this wait early.
        std::vector<HANDLE> handles(flashers_.begin(), flashers_.end());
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
        forgetEndedFlashers(flashers_);
        return flashers_.empty() ? updater::FlasherState::Ended : updater::FlasherState::Running;
    }

    bool takeOutput() override { return DrainFlasherPipe(g_FlasherPipe) > 0; }

    void end() override {
        for (HANDLE process : flashers_) {
            ::TerminateProcess(process, 1);
        }
        if (!flashers_.empty()) {
            ::WaitForMultipleObjects(static_cast<DWORD>(flashers_.size()), flashers_.data(),
                                     TRUE, kTerminateWaitMs);
        }
        forgetEndedFlashers(flashers_);
    }

private:
    std::vector<HANDLE>& flashers_;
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

void CFlasherRuns::StartFlasher(const std::wstring& commandLine, STARTUPINFOW& startup) {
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
    forgetEndedFlashers(m_Processes);
    m_Processes.push_back(process.hProcess);
}

bool CFlasherRuns::WaitForFlashers(HANDLE stop) {
    EarlierFlashers run(m_Processes, stop);
    return updater::waitForFlasher(run) != updater::FlasherWaitEnd::Stopped;
}
