// Where the flasher is looked for and the two command lines it is started with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace updater {

// The writable command-line buffer handed to the process start holds this many wide
// characters, its terminating zero included.
inline constexpr std::size_t kCommandLineCapacity = 2048;

// The folder part of a Windows path: everything before the last backslash, empty when there
// is none. FlasherDirectory() applies it to the updater's own executable: the flasher is
// looked for there and nowhere else.
std::wstring folderOfPath(std::wstring_view path);

// Reads the firmware version of every attached keyboard.
std::wstring versionCommandLine(std::wstring_view directory);

// Writes firmwarePath to the keyboard.
std::wstring updateCommandLine(std::wstring_view directory, std::wstring_view firmwarePath);

// True when the line and its terminating zero fit the command-line buffer.
bool fitsCommandLineBuffer(std::wstring_view commandLine);

}  // namespace updater
