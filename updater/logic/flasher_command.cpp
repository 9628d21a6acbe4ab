/*
 * Builds the flasher's command lines: the quoted flasher path in a folder, then -r to read the
 * version or -f with the quoted firmware path, then the keyboard's -dv and -dp options. For folder
 * C:\U the version line is "C:\U\zapload4.exe" -r -dv 6c1d -dp 5200. A line fits only when shorter
 * than the capacity, leaving room for its zero.
 */
#include "flasher_command.h"

namespace updater {

namespace {
constexpr std::wstring_view kFlasherName = L"\\zapload4.exe";
constexpr std::wstring_view kKeyboardIds = L" -dv 6c1d -dp 5200";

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

std::wstring flasherDirectory(std::wstring_view modulePath) {
    const auto slash = modulePath.rfind(L'\\');
    if (slash == std::wstring_view::npos) {
        return {};
    }
    return std::wstring(modulePath.substr(0, slash));
}

std::wstring versionCommandLine(std::wstring_view directory) {
    std::wstring line = quotedFlasher(directory);
    line += L" -r";
    line += kKeyboardIds;
    return line;
}

std::wstring updateCommandLine(std::wstring_view directory, std::wstring_view firmwarePath) {
    std::wstring line = quotedFlasher(directory);
    line += L" -f \"";
    line += firmwarePath;
    line += L'"';
    line += kKeyboardIds;
    return line;
}

bool fitsCommandLineBuffer(std::wstring_view commandLine) {
    return commandLine.size() < kCommandLineCapacity;
}

}  // namespace updater
