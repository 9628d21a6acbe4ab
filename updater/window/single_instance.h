// One window per session: a second start of the program (a double-click too many) brings the
// first one's window to the front and ends, instead of opening a second window that would
// query the keyboard and could start a second flasher beside the first one's.
#pragma once

#include <windows.h>

// True when this is the only running instance; it then stays so until it ends. False after
// the first instance's window has been brought to the front: this one must end.
bool BecomeOnlyInstance();

// Marks the window that a later start brings to the front.
void MarkInstanceWindow(HWND window);
