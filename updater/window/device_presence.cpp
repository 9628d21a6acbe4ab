// Keeping the window in step with the keyboard coming and going.
#include <windows.h>

#include <dbt.h>

#include "device_version.h"
#include "ui_text_rule.h"
#include "update_dlg.h"

void CUpdateDlg::IdentifyKeyboard() {
    // An update owns the pipe, the keyboard and the button until its thread ends: no version
    // query may read the pipe meanwhile, and no arrival may offer a second update. The
    // update's end looks for the keyboard again instead.
    if (m_UpdateRunning) {
        m_ArrivalMissed = true;
        return;
    }
    if (versionKnown == 0) {
        QueryDeviceVersion();
    }
    g_pUpdateButton->EnableWindow(TRUE);
}

BOOL CUpdateDlg::OnDeviceChange(UINT eventType, DWORD_PTR) {
    switch (eventType) {
    case DBT_DEVNODES_CHANGED:
        if (!m_Hid.Detect()) {
            g_pUpdateButton->EnableWindow(FALSE);
            SetWindowText(LoadUiText(updater::kTextCaption));
        }
        break;
    case DBT_DEVICEARRIVAL:
        if (m_Hid.Detect()) {
            IdentifyKeyboard();
        }
        break;
    case DBT_DEVICEREMOVECOMPLETE:
        if (!m_Hid.Detect()) {
            g_pUpdateButton->EnableWindow(FALSE);
            const std::wstring caption = LoadUiText(updater::kTextCaption);
            ::OutputDebugStringW(caption.c_str());
            SetWindowText(caption);
        }
        break;
    default:
        break;
    }
    return TRUE;
}
