// A modal dialog built from a dialog template in the program's resources, its messages
// dispatched through message maps.
#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "window.h"

namespace ui {

class CDialogBase : public CWindow {
public:
    CDialogBase(UINT templateId, HWND parent);
    ~CDialogBase() override;

    // Shows the dialog and returns when it has ended and its window is destroyed; the result
    // is what EndDialog was given, -1 when the dialog could not be made.
    INT_PTR DoModal();

    // The dialog's control with this ID, or null. The object lives as long as the dialog.
    CWindow* GetDlgItem(int id);

    void EndDialog(int result) { ::EndDialog(m_hWnd, result); }

protected:
    // Called while the window exists but before it is shown. True lets the system set the
    // focus.
    virtual BOOL OnInitDialog();
    // Moves values between controls and members; nothing by default.
    virtual void DoDataExchange() {}
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }

    // The system's own brush and colours.
    HBRUSH OnCtlColor(HDC dc, HWND control, UINT kind);
    void OnPaint() { Default(); }
    void OnTimer(UINT_PTR) { Default(); }

    DECLARE_MESSAGE_MAP()

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_TemplateId;
    HWND m_Parent;
    std::map<int, std::unique_ptr<CWindow>> m_Controls;
};

}  // namespace ui
