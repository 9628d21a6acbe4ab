// Console and locale on Windows. Messages go straight to the standard handles with WriteFile:
// the C runtime's streams would split a message into several writes and turn "\n" into "\r\n".
#include <windows.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

#include "../base/console.h"
#include "trace_session.h"
#include "zapload_main.h"

namespace zapload {

namespace {

class Win32Console : public Console {
protected:
    void write(Stream stream, std::string_view bytes) override {
        HANDLE handle = GetStdHandle(stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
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

void setChineseLocale() { std::setlocale(LC_ALL, "chs"); }

// The wide forms, so that a trace file in a folder whose name the ANSI code page cannot spell
// still opens.
std::FILE* openTraceFile(bool& requested) {
    const wchar_t* path = _wgetenv(L"ZAPLOAD_TRACE");
    requested = path != nullptr && *path != L'\0';
    return requested ? _wfopen(path, L"wb") : nullptr;
}

const char* platformName() { return "windows"; }

}  // namespace zapload
