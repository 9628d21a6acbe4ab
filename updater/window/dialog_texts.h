// Texts the update puts together from string-table texts for its boxes and file dialog.
#pragma once

#include <string>
#include <string_view>

namespace updater {

// The confirmation question: the "new firmware" text, a space, the keyboard's version (empty
// when none has been read) and a line feed.
std::wstring confirmationText(std::wstring_view newFirmware, std::wstring_view version);

// Body of the success box: the "upgraded" text between a line feed and a space on each side.
std::wstring successText(std::wstring_view upgraded);

// The file dialog's filter in the system's form: one entry labelled with the file-type text
// and "(*.bin)", pattern "*.bin"; zero-separated, ending in two zeros.
std::wstring fileDialogFilter(std::wstring_view fileTypeLabel);

// Where a picture of size `picture` goes to stand centred in `area` (one axis): the
// remainder of an odd difference falls to the far side, as a signed division that drops it.
int centredOrigin(int area, int picture);

}  // namespace updater
