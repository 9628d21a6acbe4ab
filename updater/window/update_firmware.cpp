// One update from the click to its end. The update thread runs the flasher and reads its
// output; every effect on the window is a step that it sends to the window's thread.
#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

#include "device_version.h"
#include "dialog_texts.h"
#include "flasher_command.h"
#include "flasher_pipe.h"
#include "flasher_process.h"
#include "pipe_chunk_source.h"
#include "ui_text_rule.h"
#include "update_dlg.h"
#include "update_steps.h"

namespace {
constexpr DWORD kCurrentDirectoryCapacity = 256;
// Room for the chosen file's full path; both command lines stay far below their buffer.
constexpr DWORD kFileNameCapacity = 1024;
}  // namespace

DWORD WINAPI UpdateThreadProc(LPVOID) {
    g_pUpdateDlg->UpdateFirmware();
    return 0;
}

LRESULT CUpdateDlg::RunUpdateStep(WPARAM step, LPARAM argument) {
    const HWND window = m_StepWindow;
    if (window == nullptr) {
        return 0;
    }
    return ::SendMessageW(window, WM_UPDATE_STEP, step, argument);
}

void CUpdateDlg::UpdateFirmware() {
    STARTUPINFOW startup = FlasherStartupInfo(g_FlasherPipe.writeEnd);

    const LRESULT answer = RunUpdateStep(kStepConfirm);
    if (answer == 0) {
        return;
    }
    if (answer == IDCANCEL) {
        ::OutputDebugStringW(L"MessageBox == IDCANCEL\n");
        RunUpdateStep(kStepCancelled);
        return;
    }

    const std::wstring directory = FlasherDirectory();
    const LRESULT choice = RunUpdateStep(kStepChooseFile);
    if (choice != kFileChosen) {
        if (choice == kNoFile) {
            RunUpdateStep(kStepEnded);
        }
        return;
    }

    // A flasher still running from an earlier run would share the pipe and the keyboard.
    if (!WaitForLastFlasher(m_StopEvent)) {
        return;
    }
    StartFlasher(updater::updateCommandLine(directory, m_FirmwarePath), startup);
    ReadUpdateProgress();
}

void CUpdateDlg::ReadUpdateProgress() {
    bool completed = false;
    bool windowGone = false;
    bool atLineStart = true;
    PipeChunkSource source(g_FlasherPipe.readEnd, m_StopEvent);
    const updater::LoopEnd end = updater::runReadLoop(
        source, source, g_FlasherPipe.receiveBuffer,
        [&](std::span<const char> buffer, std::size_t received) {
            const updater::ProgressCheck check = updater::checkProgressChunk(buffer, received, atLineStart);
            if (check.position && RunUpdateStep(kStepProgress, *check.position) == 0) {
                windowGone = true;
                return updater::ChunkVerdict::Stop;
            }
            completed = check.completed;
            return completed ? updater::ChunkVerdict::Stop : updater::ChunkVerdict::KeepReading;
        });

    if (end == updater::LoopEnd::Stopped || windowGone) {
        return;
    }
    if (completed) {
        RunUpdateStep(kStepSucceeded);
        return;
    }
    // Given up: the flasher may still be working on the keyboard. The update lasts until it
    // has ended, so that no other run starts beside it; the window stays as it is.
    if (WaitForLastFlasher(m_StopEvent)) {
        RunUpdateStep(kStepEnded);
    }
}

LRESULT CUpdateDlg::OnUpdateStep(WPARAM step, LPARAM argument) {
    switch (step) {
    case kStepConfirm: {
        const std::wstring text =
            updater::confirmationText(LoadUiText(updater::kTextNewFirmware), deviceVersion);
        return ::MessageBoxW(m_hWnd, text.c_str(), LoadUiText(updater::kTextCaption).c_str(),
                             MB_OKCANCEL);
    }
    case kStepChooseFile: {
        const std::wstring filter = updater::fileDialogFilter(LoadUiText(updater::kTextFileType));
        wchar_t folder[kCurrentDirectoryCapacity] = {};
        const DWORD folderLength = ::GetCurrentDirectoryW(kCurrentDirectoryCapacity, folder);
        wchar_t file[kFileNameCapacity] = {};
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof(dialog);
        dialog.hwndOwner = m_hWnd;
        dialog.lpstrFilter = filter.c_str();
        dialog.nFilterIndex = 1;
        dialog.lpstrFile = file;
        dialog.nMaxFile = kFileNameCapacity;
        // A folder that did not fit the buffer leaves the dialog to choose one itself.
        dialog.lpstrInitialDir = folderLength > 0 && folderLength < kCurrentDirectoryCapacity
                                     ? folder
                                     : nullptr;
        dialog.lpstrDefExt = L"*.*";
        dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_ENABLESIZING;
        if (!::GetOpenFileNameW(&dialog)) {
            return kNoFile;
        }
        g_pUpdateButton->EnableWindow(FALSE);
        m_FirmwarePath = file;
        return kFileChosen;
    }
    case kStepProgress:
        g_pProgressBar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(argument), 0);
        return kStepDone;
    case kStepCancelled:
        g_pProgressBar->SendMessage(PBM_SETPOS, 0, 0);
        g_pUpdateButton->EnableWindow(TRUE);
        m_UpdateRunning = false;
        return kStepDone;
    case kStepSucceeded: {
        const std::wstring text = updater::successText(LoadUiText(updater::kTextUpgraded));
        ::MessageBoxW(m_hWnd, text.c_str(), LoadUiText(updater::kTextCaption).c_str(), MB_OK);
        g_pCompletionLabel->ShowWindow(SW_SHOW);
        g_pProgressBar->SendMessage(PBM_SETPOS, 0, 0);
        g_pUpdateButton->EnableWindow(TRUE);
        versionKnown = 0;
        m_UpdateRunning = false;
        return kStepDone;
    }
    case kStepEnded:
        m_UpdateRunning = false;
        return kStepDone;
    default:
        return 0;
    }
}
