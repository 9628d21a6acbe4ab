// Stands in for zapload4.exe in the window tests: a flasher that hangs from its start, never
// printing anything and never ending, whatever it is asked to do. Each start appends its
// command line to starts.log beside it, so that a test can tell the runs apart.
#include <windows.h>

#include <string>

int main() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring log(path, length);
    log = log.substr(0, log.find_last_of(L'\\') + 1) + L"starts.log";
    HANDLE file = ::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const std::wstring line = std::wstring(::GetCommandLineW()) + L"\n";
        const int size = ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                               nullptr, 0, nullptr, nullptr);
        std::string bytes(size, '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(),
                              size, nullptr, nullptr);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
    }
    for (;;) {
        ::Sleep(INFINITE);
    }
}
