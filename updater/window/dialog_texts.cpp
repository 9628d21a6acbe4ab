#include "dialog_texts.h"

namespace updater {

std::wstring confirmationText(std::wstring_view newFirmware, std::wstring_view version) {
    std::wstring text(newFirmware);
    text += L' ';
    text += version;
    text += L'\n';
    return text;
}

std::wstring successText(std::wstring_view upgraded) {
    std::wstring text = L"\n ";
    text += upgraded;
    text += L" \n";
    return text;
}

std::wstring fileDialogFilter(std::wstring_view fileTypeLabel) {
    // Written in the bar-separated form that is easy to read, then turned into the
    // zero-separated form the system takes.
    std::wstring filter(fileTypeLabel);
    filter += L"(*.bin)|*.bin||";
    for (auto& c : filter) {
        if (c == L'|') {
            c = L'\0';
        }
    }
    return filter;
}

int centredOrigin(int area, int picture) {
    return (area - picture + 1) / 2;
}

}  // namespace updater
