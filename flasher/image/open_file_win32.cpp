#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "../base/wide_text.h"
#include "open_file.h"

namespace zapload {

FileHandle openFirmwareFile(const std::string& path, std::uint64_t maxLength, std::uint64_t& length) {
    if (path.empty()) return {};
    // The wide API: a narrow name would go through the ANSI code page and lose every character
    // outside it.
    std::u16string name16 = utf16FromUtf8(path);
    std::wstring name(name16.begin(), name16.end());
    HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return {};
    // Pipes and character devices report other types; a folder does not open without backup
    // semantics.
    LARGE_INTEGER size;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size) ||
        size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > maxLength) {
        ::CloseHandle(handle);
        return {};
    }
    int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return {};
    }
    std::FILE* file = ::_fdopen(fd, "rb");
    if (file == nullptr) {
        ::_close(fd);
        return {};
    }
    length = static_cast<std::uint64_t>(size.QuadPart);
    return FileHandle(file);
}

}  // namespace zapload
