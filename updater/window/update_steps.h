// The steps of an update that touch the window. The update thread never touches the dialog
// or its controls itself: it sends each step to the window's thread, which carries it out
// while the dialog exists. Once the dialog is gone the send fails and answers 0.
#pragma once

#include <windows.h>

inline constexpr UINT WM_UPDATE_STEP = WM_APP + 1;

enum UpdateStep : WPARAM {
    kStepConfirm = 1,   // confirmation box; answers IDOK or IDCANCEL
    kStepChooseFile,    // file dialog; answers kFileChosen or kNoFile
    kStepProgress,      // progress bar to the argument
    kStepCancelled,     // progress bar to 0, button enabled, update over
    kStepSucceeded,     // success box, then label, bar, button and version flag; update over
    kStepEnded,         // update over, window left as it is
};

inline constexpr LRESULT kFileChosen = 1;
inline constexpr LRESULT kNoFile = 2;
inline constexpr LRESULT kStepDone = 1;
