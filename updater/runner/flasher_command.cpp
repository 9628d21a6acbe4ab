#include "flasher_command.h"

#include <cstdint>

#include "keyboard_contract.h"

namespace updater {

namespace {
constexpr std::wstring_view kFlasherName = L"\\zapload4.exe";

// Four lower-case hex digits, as the flasher's -dv and -dp options take an ID.
std::wstring hexId(std::uint16_t id) {
    constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring text;
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(id >> shift) & 0xF];
    return text;
}

// The keyboard's IDs as the flasher's options name them: " -dv 6c1d -dp 5200".
std::wstring keyboardIds() {
    return L" -dv " + hexId(contract::kKeyboardVendorId) + L" -dp " +
           hexId(contract::kKeyboardProductId);
}

// The flasher's path is quoted so that a folder with spaces still names one program.
std::wstring quotedFlasher(std::wstring_view directory) {
    std::wstring line;
    line += L'"';
    line += directory;
    line += kFlasherName;
    line += L'"';
    return line;
}
}  // namespace

std::wstring folderOfPath(std::wstring_view path) {
    const auto slash = path.rfind(L'\\');
    if (slash == std::wstring_view::npos) {
        return {};
    }
    return std::wstring(path.substr(0, slash));
}

std::wstring versionCommandLine(std::wstring_view directory) {
    std::wstring line = quotedFlasher(directory);
    line += L" -r";
    line += keyboardIds();
    return line;
}

std::wstring updateCommandLine(std::wstring_view directory, std::wstring_view firmwarePath) {
    std::wstring line = quotedFlasher(directory);
    line += L" -f \"";
    line += firmwarePath;
    line += L'"';
    line += keyboardIds();
    return line;
}

bool fitsCommandLineBuffer(std::wstring_view commandLine) {
    return commandLine.size() < kCommandLineCapacity;
}

}  // namespace updater
