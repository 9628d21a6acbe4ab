/*
 * Runs a modal dialog through DialogBoxParamW, passing the object itself as the init parameter.
 * DialogProc stores that pointer in DWLP_USER at WM_INITDIALOG and routes every later message to
 * HandleMessage. HandleMessage consults the dialog's message maps, then the application's for
 * unhandled WM_COMMAND. It hands each result back either as the procedure's return value or
 * through DWLP_MSGRESULT, as the system requires for that message. Control wrappers are made on
 * first request and cached by ID.
 */
#include "dialog.h"

#include "application.h"

namespace ui {

namespace {

// Messages whose result a dialog procedure returns itself instead of through
// DWLP_MSGRESULT.
bool returnsResultDirectly(UINT message) {
    switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
        return true;
    default:
        return false;
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CDialogBase, CWindow)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialogBase::CDialogBase(UINT templateId, HWND parent) : m_TemplateId(templateId), m_Parent(parent) {}

CDialogBase::~CDialogBase() = default;

INT_PTR CDialogBase::DoModal() {
    const INT_PTR result =
        ::DialogBoxParamW(CApplication::Current()->m_hInstance, MAKEINTRESOURCEW(m_TemplateId),
                          m_Parent, &CDialogBase::DialogProc, reinterpret_cast<LPARAM>(this));
    // The window is already destroyed once DialogBoxParamW returns; clearing the handle keeps
    // later calls off a stale one.
    m_hWnd = nullptr;
    return result;
}

CWindow* CDialogBase::GetDlgItem(int id) {
    HWND control = ::GetDlgItem(m_hWnd, id);
    if (control == nullptr) {
        return nullptr;
    }
    // One cached wrapper per ID, so pointers handed out earlier (the global control pointers) stay
    // valid; its handle is refreshed on every call, so a wrapper from an earlier showing takes the
    // new window's handle.
    auto& slot = m_Controls[id];
    if (!slot) {
        slot = std::make_unique<CWindow>(control);
    }
    slot->m_hWnd = control;
    return slot.get();
}

BOOL CDialogBase::OnInitDialog() {
    DoDataExchange();
    return TRUE;
}

// Default() marks the message unhandled, so HandleMessage returns FALSE and the system chooses the
// colours; the null brush is never used.
HBRUSH CDialogBase::OnCtlColor(HDC, HWND, UINT) {
    Default();
    return nullptr;
}

INT_PTR CALLBACK CDialogBase::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<CDialogBase*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (message == WM_INITDIALOG) {
        dialog = reinterpret_cast<CDialogBase*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
        dialog->m_hWnd = hwnd;
        return dialog->OnInitDialog();
    }
    if (dialog == nullptr) {
        return FALSE;  // messages before WM_INITDIALOG: the system's defaults
    }
    return dialog->HandleMessage(message, wParam, lParam);
}

INT_PTR CDialogBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    bool handled = DispatchMessageMap(message, wParam, lParam, result);
    // Commands nobody in the dialog handles go on to the application, as a menu command
    // would.
    if (!handled && message == WM_COMMAND && CApplication::Current() != nullptr) {
        handled = CApplication::Current()->DispatchMessageMap(message, wParam, lParam, result);
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
    }
    if (!handled) {
        return FALSE;
    }
    if (returnsResultDirectly(message)) {
        return static_cast<INT_PTR>(result);
    }
    ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
    return TRUE;
}

}  // namespace ui
