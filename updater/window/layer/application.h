// The program's one application object: made before the entry point runs, it is asked to
// start the program and is then left to end it.
#pragma once

#include <windows.h>

#include "window.h"

// Standard help command, routed to the application's map.
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

namespace ui {

class CApplication : public CTarget {
public:
    CApplication();
    ~CApplication() override;

    static CApplication* Current();

    // Starts the program. False ends it at once, without a message loop.
    virtual BOOL InitInstance() { return FALSE; }
    // Called at the end; its result is the process's exit code.
    virtual int ExitInstance() { return 0; }

    // What the entry point runs.
    int Run(HINSTANCE instance);

    HINSTANCE m_hInstance = nullptr;
    CWindow* m_pMainWnd = nullptr;

protected:
    // The default help handler. The program ships no help file, so there is nothing to open.
    void OnHelp() {}

    DECLARE_MESSAGE_MAP()
};

}  // namespace ui
