#include "single_instance.h"

namespace {
// In the session's namespace: each signed-in user has an update window of their own. Two
// sessions' flashers meet at the flasher's own system-wide lock.
constexpr wchar_t kInstanceMutex[] = L"Local\\Quorlin.Update.Instance";
// A window property, readable from another process, that names the first instance's window
// even before its caption is set (the caption comes last, after the version query).
constexpr wchar_t kWindowMark[] = L"Quorlin.Update.MainWindow";
// A second start may come before the first has made its window: look for it this long.
constexpr int kFindAttempts = 50;
constexpr DWORD kFindPauseMs = 100;

BOOL CALLBACK findMarked(HWND window, LPARAM found) {
    if (::GetPropW(window, kWindowMark) == nullptr) {
        return TRUE;
    }
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
}

HWND findFirstInstanceWindow() {
    for (int attempt = 0; attempt < kFindAttempts; ++attempt) {
        HWND found = nullptr;
        ::EnumWindows(&findMarked, reinterpret_cast<LPARAM>(&found));
        if (found != nullptr) {
            return found;
        }
        ::Sleep(kFindPauseMs);
    }
    return nullptr;
}
}  // namespace

bool BecomeOnlyInstance() {
    // Kept open for the whole run; the system closes it when the process ends.
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, kInstanceMutex);
    if (mutex == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return true;  // the first, or unable to tell: run as before
    }
    ::CloseHandle(mutex);
    HWND first = findFirstInstanceWindow();
    if (first == nullptr) {
        return false;
    }
    // Asynchronously: the first instance's thread may be busy (a version query holds it for
    // seconds), and this one must not wait for it. The box it shows, if any, comes up front.
    if (::IsIconic(first)) {
        ::ShowWindowAsync(first, SW_RESTORE);
    }
    HWND popup = ::GetLastActivePopup(first);
    ::SetForegroundWindow(popup != nullptr ? popup : first);
    return false;
}

void MarkInstanceWindow(HWND window) {
    ::SetPropW(window, kWindowMark, reinterpret_cast<HANDLE>(1));
}
