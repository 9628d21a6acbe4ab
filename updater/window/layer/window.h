// A window known by its handle: the dialog itself or one of its controls.
#pragma once

#include <windows.h>

#include <string>

#include "message_map.h"

namespace ui {

// Holds a handle without owning it: nothing here destroys the window, and the deleted copy
// operations of CTarget keep each wrapper unique.
class CWindow : public CTarget {
public:
    CWindow() = default;
    explicit CWindow(HWND hwnd) : m_hWnd(hwnd) {}

    HWND GetSafeHwnd() const { return m_hWnd; }

    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
    BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
    void SetWindowText(const std::wstring& text) { ::SetWindowTextW(m_hWnd, text.c_str()); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }

    // Set by the owner: by DialogProc at WM_INITDIALOG and cleared after DoModal for the dialog,
    // by GetDlgItem for a control.
    HWND m_hWnd = nullptr;
};

}  // namespace ui
