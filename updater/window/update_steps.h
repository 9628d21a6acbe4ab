// The steps of an update that touch the window. The update thread never touches the dialog
// or its controls itself: it sends each step to the window's thread, which carries it out
// while the dialog exists. Once the dialog is gone the send fails and answers 0. The file
// dialog alone is posted, not sent, and answers through an event (see ChooseFirmwareFile).
#pragma once

#include <windows.h>

inline constexpr UINT WM_UPDATE_STEP = WM_APP + 1;

enum UpdateStep : WPARAM {
    kStepConfirm = 1,   // confirmation box; answers IDOK, IDCANCEL, or 0 when not shown
    kStepChooseFile,    // file dialog, posted; leaves kFileChosen or kNoFile and signals
    kStepProgress,      // progress bar to the argument
    // The last step of every update; each ends it, and all but kStepSucceeded look for a
    // keyboard whose arrival the update passed over.
    kStepCancelled,     // progress bar to 0, button enabled, update over
    kStepSucceeded,     // success box, then label, bar, button and version flag; update over
    kStepEnded,         // update over, window left as it is
};

inline constexpr LRESULT kFileChosen = 1;
inline constexpr LRESULT kNoFile = 2;
inline constexpr LRESULT kStepDone = 1;
