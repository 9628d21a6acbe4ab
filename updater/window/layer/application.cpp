/*
 * Keeps a pointer to the most recently constructed application object so the entry point can find
 * it, then runs it: registers the common controls, calls InitInstance, pumps this thread's
 * messages and returns ExitInstance's result as the exit code.
 */
#include "application.h"

#include <commctrl.h>

namespace ui {

namespace {
CApplication* g_Application = nullptr;
}

BEGIN_MESSAGE_MAP(CApplication, CTarget)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CApplication::CApplication() {
    g_Application = this;
}

CApplication::~CApplication() {
    if (g_Application == this) {
        g_Application = nullptr;
    }
}

CApplication* CApplication::Current() {
    return g_Application;
}

int CApplication::Run(HINSTANCE instance) {
    m_hInstance = instance;
    // The common controls (the progress bar among them) must be registered before a dialog
    // template names their classes.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);

    if (!InitInstance()) {
        return ExitInstance();
    }
    MSG msg;
    // GetMessageW returns 0 for WM_QUIT and -1 on error, so either ends the loop.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return ExitInstance();
}

}  // namespace ui

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    ui::CApplication* app = ui::CApplication::Current();
    // With no application object constructed before the entry point runs, the process ends with
    // code 1 and shows nothing.
    return app != nullptr ? app->Run(instance) : 1;
}
