// Test build only: UPDATE_VIRTUAL_FAILING_BOXES=N makes the first N boxes of updates fail
// without showing, as MessageBoxW does when the system cannot make the box (it answers 0).
#include <cstdlib>

#include "update_box.h"

namespace {
// Boxes are shown on the window's thread only.
bool nextBoxFails() {
    static long left = [] {
        const char* value = std::getenv("UPDATE_VIRTUAL_FAILING_BOXES");
        return value != nullptr ? std::strtol(value, nullptr, 10) : 0L;
    }();
    if (left <= 0) {
        return false;
    }
    --left;
    return true;
}
}  // namespace

int ShowUpdateBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
    if (nextBoxFails()) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return ::MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}
