// Recognises the keyboard among the present HID interfaces and has the dialog's window told
// about HID interfaces that come and go.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "keyboard_match.h"

// 1 after a detection that found the keyboard's vendor interface, 0 after one that saw the
// keyboard's IDs without it; a detection that sees no interface with those IDs leaves it.
extern int g_KeyboardFound;

class CHid {
public:
    CHid();
    virtual ~CHid();

    // 1 when the keyboard is present. The first detection also asks for device notifications.
    int Detect();
    // The enumeration and match rule; on 1, `device` holds the keyboard's interface, open.
    int FindDevice(std::unique_ptr<updater::OpenHidInterface>& device);
    // 1 when the window will be told about HID interfaces arriving and leaving.
    int RegisterNotification();

    HWND m_NotifyWindow = nullptr;
    std::wstring m_DevicePath;
    int m_Registered = 0;
    HDEVNOTIFY m_DevNotify = nullptr;
};
