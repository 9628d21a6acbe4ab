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
#include "update_box.h"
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

LRESULT CUpdateDlg::ChooseFirmwareFile() {
    // The file dialog is built on COM, and COM refuses outgoing calls from inside a message
    // that another thread sent (the sender is blocked in SendMessage), so some folders would
    // not browse. The window's thread therefore gets this step posted, shows the dialog as a
    // message of its own, and signals the answer.
    const HWND window = m_StepWindow;
    if (window == nullptr || m_FileChosenEvent == nullptr) {
        return 0;
    }
    ::ResetEvent(m_FileChosenEvent);
    m_FileChoice = 0;
    if (!::PostMessageW(window, WM_UPDATE_STEP, kStepChooseFile, 0)) {
        return 0;
    }
    // The dialog may stay open as long as the user likes; only the window's end cuts it short.
    HANDLE handles[] = {m_FileChosenEvent, m_StopEvent};
    const DWORD count = m_StopEvent != nullptr ? 2 : 1;
    if (::WaitForMultipleObjects(count, handles, FALSE, INFINITE) != WAIT_OBJECT_0) {
        return 0;
    }
    return m_FileChoice;
}

void CUpdateDlg::UpdateFirmware() {
    // Whatever way the update ends, its last step tells the window that it is over; once
    // the window is gone that step is simply not carried out.
    RunUpdateStep(RunUpdate());
}

WPARAM CUpdateDlg::RunUpdate() {
    STARTUPINFOW startup = FlasherStartupInfo(g_FlasherPipe.writeEnd);

    const LRESULT answer = RunUpdateStep(kStepConfirm);
    if (answer == IDCANCEL) {
        ::OutputDebugStringW(L"MessageBox == IDCANCEL\n");
        return kStepCancelled;
    }
    if (answer != IDOK) {
        return kStepEnded;  // the box could not be shown, or the window is gone
    }

    const std::wstring directory = FlasherDirectory();
    if (ChooseFirmwareFile() != kFileChosen) {
        return kStepEnded;
    }

    // A flasher still running from an earlier run would share the pipe and the keyboard.
    if (!WaitForFlashers(m_StopEvent)) {
        return kStepEnded;
    }
    StartFlasher(updater::updateCommandLine(directory, m_FirmwarePath), startup);
    return ReadUpdateProgress();
}

WPARAM CUpdateDlg::ReadUpdateProgress() {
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
        return kStepEnded;
    }
    if (completed) {
        return kStepSucceeded;
    }
    // Given up: the flasher may still be working on the keyboard. The update lasts until it
    // has ended (or been ended), so that no other run starts beside it; the window stays as
    // it is.
    WaitForFlashers(m_StopEvent);
    return kStepEnded;
}

LRESULT CUpdateDlg::OnUpdateStep(WPARAM step, LPARAM argument) {
    switch (step) {
    case kStepConfirm: {
        const std::wstring text =
            updater::confirmationText(LoadUiText(updater::kTextNewFirmware), deviceVersion);
        return ShowUpdateBox(m_hWnd, text, LoadUiText(updater::kTextCaption), MB_OKCANCEL);
    }
    case kStepChooseFile:
        m_FileChoice = ShowFileDialog();
        ::SetEvent(m_FileChosenEvent);
        return kStepDone;
    case kStepProgress:
        g_pProgressBar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(argument), 0);
        return kStepDone;
    case kStepCancelled:
        g_pProgressBar->SendMessage(PBM_SETPOS, 0, 0);
        g_pUpdateButton->EnableWindow(TRUE);
        EndUpdate(true);
        return kStepDone;
    case kStepSucceeded: {
        const std::wstring text = updater::successText(LoadUiText(updater::kTextUpgraded));
        ShowUpdateBox(m_hWnd, text, LoadUiText(updater::kTextCaption), MB_OK);
        g_pCompletionLabel->ShowWindow(SW_SHOW);
        g_pProgressBar->SendMessage(PBM_SETPOS, 0, 0);
        g_pUpdateButton->EnableWindow(TRUE);
        versionKnown = 0;
        // The button is enabled and the new version is read at the keyboard's next arrival,
        // so a keyboard that came back meanwhile needs no second look.
        EndUpdate(false);
        return kStepDone;
    }
    case kStepEnded:
        EndUpdate(true);
        return kStepDone;
    default:
        return 0;
    }
}

LRESULT CUpdateDlg::ShowFileDialog() {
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
    dialog.lpstrInitialDir =
        folderLength > 0 && folderLength < kCurrentDirectoryCapacity ? folder : nullptr;
    dialog.lpstrDefExt = L"*.*";
    dialog.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER | OFN_ENABLESIZING;
    if (!::GetOpenFileNameW(&dialog)) {
        return kNoFile;
    }
    g_pUpdateButton->EnableWindow(FALSE);
    m_FirmwarePath = file;
    return kFileChosen;
}

void CUpdateDlg::EndUpdate(bool lookForKeyboard) {
    m_UpdateRunning = false;
    const bool arrivalMissed = m_ArrivalMissed;
    m_ArrivalMissed = false;
    // Arrivals during the update were passed over; the keyboard may have come back in that
    // time (it restarts when an update fails or ends), so it is looked for once now and
    // treated as an arrival would have been.
    if (lookForKeyboard && arrivalMissed && m_Hid.Detect()) {
        IdentifyKeyboard();
    }
}
