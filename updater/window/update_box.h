// The message boxes of an update (the confirmation and the success box). The shipped program
// shows them with the system's MessageBoxW; the test build may be told to have some of them
// fail, as a box that the system cannot show does.
#pragma once

#include <windows.h>

#include <string>

// MessageBoxW's answer: the button chosen, or 0 when the box could not be shown.
int ShowUpdateBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);
