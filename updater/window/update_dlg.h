// The program's one window: a progress bar, the update button, the completion label, the
// instructions and the model note.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "chid.h"
#include "layer/dialog.h"

class CUpdateDlg : public ui::CDialogBase {
public:
    explicit CUpdateDlg(HWND parent = nullptr);
    ~CUpdateDlg() override;

    // Text number 0 to 16 in the user's interface language; empty when the table lacks it.
    // Keeps no state: any thread may call it.
    std::wstring LoadUiText(unsigned textNumber) const;

    // Runs the flasher's version query and reads its answer, on the window's thread.
    void QueryDeviceVersion();
    // The update thread's work: confirmation, file choice, the flasher run and its progress.
    void UpdateFirmware();
    // Reads the keyboard's version when none is known, then enables the update button.
    void IdentifyKeyboard();

    // After the dialog has ended: has a running update thread give up its waits and returns
    // once it has ended, so that nothing outlives the dialog that uses it. False when the
    // thread did not end in time.
    bool FinishUpdateThread();

    CHid m_Hid;
    HICON m_hIcon = nullptr;
    std::wstring m_FirmwarePath;
    HANDLE m_hUpdateThread = nullptr;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange() override;

    void OnPaint();
    HCURSOR OnQueryDragIcon();
    BOOL OnDeviceChange(UINT eventType, DWORD_PTR eventData);
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind);
    void OnTimer(UINT_PTR timer);
    void OnBnClickedUsbUpdate();
    // A step of the update that the update thread has the window's thread carry out.
    LRESULT OnUpdateStep(WPARAM step, LPARAM argument);

    DECLARE_MESSAGE_MAP()

private:
    void ReadVersionLine();
    // The update thread's steps up to the last one, which they return (see update_steps.h).
    WPARAM RunUpdate();
    WPARAM ReadUpdateProgress();
    // On the update thread: has the window's thread show the file dialog, and waits for its
    // answer (kFileChosen or kNoFile; 0 once the window is gone).
    LRESULT ChooseFirmwareFile();
    // On the window's thread: the file dialog itself.
    LRESULT ShowFileDialog();
    // On the window's thread, as the update's last step.
    void EndUpdate(bool lookForKeyboard);
    // Sends one update step to the window's thread and returns its answer; 0 once the
    // window is gone.
    LRESULT RunUpdateStep(WPARAM step, LPARAM argument = 0);

    // Set from the click that starts an update thread until that thread's last step; while it
    // is set no other update starts, no version query runs and no arrival enables the button.
    bool m_UpdateRunning = false;
    // The keyboard arrived while an update ran; the update's end looks for it once.
    bool m_ArrivalMissed = false;
    // The file dialog's answer, handed from the window's thread to the update thread.
    HANDLE m_FileChosenEvent = nullptr;
    LRESULT m_FileChoice = 0;
    // Signalled when the dialog has ended, so that the update thread stops waiting.
    HANDLE m_StopEvent = nullptr;
    // Where the update thread sends its steps: the dialog's window while it is shown, null
    // from the moment it has ended.
    std::atomic<HWND> m_StepWindow{nullptr};
};

// Process-wide pointers to the dialog and its controls, set once.
extern CUpdateDlg* g_pUpdateDlg;
extern ui::CWindow* g_pModelNote;
extern ui::CWindow* g_pUpdateButton;
extern ui::CWindow* g_pProgressBar;
extern ui::CWindow* g_pCompletionLabel;
extern ui::CWindow* g_pInstructions;

// The update thread's entry: UpdateFirmware of the one dialog.
DWORD WINAPI UpdateThreadProc(LPVOID);
