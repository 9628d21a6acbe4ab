// Console and locale on Windows. Messages go straight to the standard handles with WriteFile:
// the C runtime's streams would split a message into several writes and turn "\n" into "\r\n".
#include <windows.h>

#include <clocale>

#include "../base/console.h"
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

}  // namespace zapload
