// Console and locale on Windows. Messages go straight to the standard handles with WriteFile:
// the C runtime's streams would split a message into several writes and turn "\n" into "\r\n".
#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "../base/console.h"
#include "trace_session.h"
#include "zapload_main.h"

namespace zapload {

namespace {

constexpr UINT kTextCodePage = 936;

// A console shows bytes in its own code page, which is 936 only on a Chinese system; as UTF-16
// the texts read right in every console. False when the text cannot be converted.
bool writeToConsole(HANDLE handle, std::string_view bytes) {
    if (bytes.empty()) return true;
    const int length = static_cast<int>(bytes.size());
    int count = MultiByteToWideChar(kTextCodePage, 0, bytes.data(), length, nullptr, 0);
    if (count <= 0) return false;
    std::vector<wchar_t> wide(static_cast<std::size_t>(count));
    if (MultiByteToWideChar(kTextCodePage, 0, bytes.data(), length, wide.data(), count) != count) {
        return false;
    }
    const wchar_t* next = wide.data();
    DWORD left = static_cast<DWORD>(count);
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(handle, next, left, &written, nullptr) || written == 0) return true;
        next += written;
        left -= written;
    }
    return true;
}

class Win32Console : public Console {
protected:
    void write(Stream stream, std::string_view bytes) override {
        HANDLE handle = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
        // A pipe or a file keeps the exact bytes: the window program reads them from its pipe.
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode) && writeToConsole(handle, bytes)) return;
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                written == 0) {
                return;
            }
            bytes.remove_prefix(written);
        }
    }
};

}  // namespace

Console& standardConsole() {
    static Win32Console console;
    return console;
}

void prepareConsole() { std::setlocale(LC_ALL, "chs"); }

// The wide forms, so that a trace file in a folder whose name the ANSI code page cannot spell
// still opens.
std::FILE* openTraceFile(bool& requested) {
    const wchar_t* path = _wgetenv(L"ZAPLOAD_TRACE");
    requested = path != nullptr && *path != L'\0';
    return requested ? _wfopen(path, L"wb") : nullptr;
}

const char* platformName() { return "windows"; }

}  // namespace zapload
