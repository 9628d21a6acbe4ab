// The application object: runs the one dialog and ends the program when it closes.
#pragma once

#include "layer/application.h"

class CUpdateApp : public ui::CApplication {
public:
    CUpdateApp();
    ~CUpdateApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
