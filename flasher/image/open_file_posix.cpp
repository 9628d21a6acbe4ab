#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "open_file.h"

namespace zapload {

FileHandle openFirmwareFile(const std::string& path, std::uint64_t maxLength, std::uint64_t& length) {
    if (path.empty()) return {};
    // Non-blocking, so that a FIFO without a writer cannot hold the open; the type is checked on
    // what was opened, not on the name, which may change in between.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<std::uint64_t>(st.st_size) > maxLength) {
        ::close(fd);
        return {};
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return {};
    }
    length = static_cast<std::uint64_t>(st.st_size);
    return FileHandle(file);
}

}  // namespace zapload
