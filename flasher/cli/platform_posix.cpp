// Console and locale on POSIX systems.
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "../base/console.h"
#include "trace_session.h"
#include "zapload_main.h"

namespace zapload {

namespace {

class PosixConsole : public Console {
protected:
    void write(Stream stream, std::string_view bytes) override {
        const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

}  // namespace

Console& standardConsole() {
    static PosixConsole console;
    return console;
}

void setChineseLocale() {
    // The texts are GBK bytes already; the locale only matters to what the C library formats,
    // and a system without a GBK locale prints the same bytes.
    if (std::setlocale(LC_ALL, "zh_CN.GBK") == nullptr) std::setlocale(LC_ALL, "C");
}

std::FILE* openTraceFile(bool& requested) {
    const char* path = std::getenv(kTraceVariable);
    requested = path != nullptr && *path != '\0';
    return requested ? std::fopen(path, "wb") : nullptr;
}

const char* platformName() { return "linux"; }

}  // namespace zapload
