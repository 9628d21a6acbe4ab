/*
 * Drives the update window. The constructor makes the stop and file-chosen events. OnInitDialog
 * fills global control pointers shared with other files, sets their texts for the interface
 * language and looks for the keyboard. The button starts the update thread. After the dialog
 * closes, FinishUpdateThread signals the stop event and waits a bounded time for that thread while
 * answering messages it sends.
 */
#include "update_dlg.h"

#include <commctrl.h>

#include "dialog_texts.h"
#include "resource.h"
#include "single_instance.h"
#include "string_resource.h"
#include "ui_text_rule.h"
#include "update_steps.h"

CUpdateDlg* g_pUpdateDlg = nullptr;
ui::CWindow* g_pModelNote = nullptr;
ui::CWindow* g_pUpdateButton = nullptr;
ui::CWindow* g_pProgressBar = nullptr;
ui::CWindow* g_pCompletionLabel = nullptr;
ui::CWindow* g_pInstructions = nullptr;

namespace {
constexpr wchar_t kEnglishModelNote[] = L"For Quorlin Korvel Keyboard only";
}

BEGIN_MESSAGE_MAP(CUpdateDlg, ui::CDialogBase)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_WM_DEVICECHANGE()
    ON_WM_CTLCOLOR()
    ON_WM_TIMER()
    ON_BN_CLICKED(IDC_USB_UPDATE, OnBnClickedUsbUpdate)
    ON_MESSAGE(WM_UPDATE_STEP, OnUpdateStep)
END_MESSAGE_MAP()

CUpdateDlg::CUpdateDlg(HWND parent) : ui::CDialogBase(IDD_UPDATE_DIALOG, parent) {
    m_hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    g_pUpdateDlg = this;
    m_hUpdateThread = nullptr;
    // Manual-reset events: once set they stay set until reset, so every wait on them sees the
    // signal.
    m_StopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_FileChosenEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

CUpdateDlg::~CUpdateDlg() {
    for (HANDLE event : {m_StopEvent, m_FileChosenEvent}) {
        if (event != nullptr) {
            ::CloseHandle(event);
        }
    }
}

void CUpdateDlg::DoDataExchange() {}

std::wstring CUpdateDlg::LoadUiText(unsigned textNumber) const {
    const unsigned id = updater::uiStringId(::GetUserDefaultUILanguage(), textNumber);
    return LoadStringResource(::GetModuleHandleW(nullptr), id);
}

BOOL CUpdateDlg::OnInitDialog() {
    ui::CDialogBase::OnInitDialog();
    // Marked first, so a second start can find this window while the version query below still
    // holds the thread.
    MarkInstanceWindow(m_hWnd);

    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    g_pModelNote = GetDlgItem(IDC_MODEL_NOTE);
    if (!updater::usesChineseTexts(::GetUserDefaultUILanguage())) {
        g_pModelNote->SetWindowText(kEnglishModelNote);
    }

    g_pUpdateButton = GetDlgItem(IDC_USB_UPDATE);
    g_pProgressBar = GetDlgItem(IDC_PROGRESS);
    g_pCompletionLabel = GetDlgItem(IDC_STATIC);

    g_pCompletionLabel->ShowWindow(SW_HIDE);
    g_pCompletionLabel->SetWindowText(LoadUiText(updater::kTextUpgraded));

    g_pInstructions = GetDlgItem(IDC_INSTRUCTIONS);
    g_pInstructions->SetWindowText(LoadUiText(updater::kTextInstructions));

    // PBM_SETRANGE takes the minimum in the low word and the maximum in the high word: 0x00640000
    // gives 0 to 100 (0x64).
    g_pProgressBar->SendMessage(PBM_SETRANGE, 0, 0x00640000);
    g_pProgressBar->SendMessage(PBM_SETPOS, 0, 0);

    g_pUpdateButton->SetWindowText(LoadUiText(updater::kTextUpdateButton));

    m_Hid.m_NotifyWindow = m_hWnd;

    if (m_Hid.Detect()) {
        IdentifyKeyboard();
    } else {
        g_pUpdateButton->EnableWindow(FALSE);
    }

    SetWindowText(LoadUiText(updater::kTextCaption));
    // Set only after setup is done; FinishUpdateThread clears it before anything else.
    m_StepWindow = m_hWnd;
    return TRUE;
}

void CUpdateDlg::OnPaint() {
    if (!IsIconic()) {
        ui::CDialogBase::OnPaint();
        return;
    }
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(&client);
    // A 35-pixel-wide client and a 32-pixel icon give (35 - 32 + 1) / 2 = 2: two pixels left of
    // the icon, one right.
    const int x = updater::centredOrigin(client.right - client.left, iconWidth);
    const int y = updater::centredOrigin(client.bottom - client.top, iconHeight);
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
}

HCURSOR CUpdateDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

HBRUSH CUpdateDlg::OnCtlColor(HDC dc, HWND control, UINT kind) {
    return ui::CDialogBase::OnCtlColor(dc, control, kind);
}

void CUpdateDlg::OnTimer(UINT_PTR timer) {
    ui::CDialogBase::OnTimer(timer);
}

void CUpdateDlg::OnBnClickedUsbUpdate() {
    // The button is enabled only once the keyboard has been found, and never while an update
    // runs; a click that comes anyway (a queued or synthetic one) is ignored.
    if (!g_KeyboardFound || m_UpdateRunning) {
        return;
    }
    DWORD threadId = 0;
    // An earlier thread's handle is closed only after the new thread is made; a failed
    // CreateThread leaves a null handle and no update running.
    HANDLE thread = ::CreateThread(nullptr, 0, &UpdateThreadProc, nullptr, 0, &threadId);
    if (m_hUpdateThread != nullptr) {
        ::CloseHandle(m_hUpdateThread);
    }
    m_hUpdateThread = thread;
    m_UpdateRunning = thread != nullptr;
}

bool CUpdateDlg::FinishUpdateThread() {
    m_StepWindow = nullptr;
    if (m_StopEvent != nullptr) {
        ::SetEvent(m_StopEvent);
    }
    if (m_hUpdateThread == nullptr) {
        return true;
    }
    // The thread may be sending this thread a step at this very moment; such sends are
    // answered (with 0: the window is gone) while we wait.
    constexpr DWORD kGraceMs = 5000;
    // The signed difference keeps the wait right when GetTickCount wraps: a deadline of 100 and
    // now 0xFFFFFFF0 leave 116 ms; a time past the deadline gives a negative difference and a zero
    // wait.
    const DWORD deadline = ::GetTickCount() + kGraceMs;
    for (;;) {
        const DWORD now = ::GetTickCount();
        const DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
        const DWORD woke =
            ::MsgWaitForMultipleObjects(1, &m_hUpdateThread, FALSE, left, QS_SENDMESSAGE);
        if (woke == WAIT_OBJECT_0) {
            return true;
        }
        // Any result other than the thread ending or a sent message (time-out or failure) reports
        // the thread as not finished.
        if (woke != WAIT_OBJECT_0 + 1) {
            return false;
        }
        // PM_QS_SENDMESSAGE delivers only the pending sent messages; posted messages are left in
        // the queue.
        MSG msg;
        ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}
