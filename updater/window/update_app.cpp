#include "update_app.h"

#include "single_instance.h"
#include "update_dlg.h"

BEGIN_MESSAGE_MAP(CUpdateApp, ui::CApplication)
    ON_COMMAND(ID_HELP, OnHelp)
END_MESSAGE_MAP()

CUpdateApp::CUpdateApp() = default;
CUpdateApp::~CUpdateApp() = default;

BOOL CUpdateApp::InitInstance() {
    if (!BecomeOnlyInstance()) {
        return FALSE;
    }
    // The dialog template hosts no ActiveX controls, so there is no control container to
    // enable; the common controls it uses were registered at start.
    CUpdateDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // An update thread still running uses the dialog; the dialog outlives it. Should the
    // thread not end, the program ends at once, as closing the window always has.
    if (!dlg.FinishUpdateThread()) {
        ::ExitProcess(0);
    }
    return FALSE;
}

CUpdateApp theApp;
