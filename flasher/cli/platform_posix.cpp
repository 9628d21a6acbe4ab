// Console and locale on POSIX systems.
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <memory>

#include "../base/console.h"
#include "locale_text.h"
#include "trace_session.h"
#include "zapload_main.h"

namespace zapload {

namespace {

class PosixConsole : public Console {
public:
    // Set once the locale is known; until then the texts pass as they are.
    std::unique_ptr<GbkConverter> converter;

protected:
    void write(Stream stream, std::string_view bytes) override {
        std::string converted;
        if (converter) {
            converted = converter->convert(bytes);
            bytes = converted;
        }
        const int fd = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
        while (!bytes.empty()) {
            ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
};

PosixConsole& posixConsole() {
    static PosixConsole console;
    return console;
}

}  // namespace

Console& standardConsole() { return posixConsole(); }

void prepareConsole() {
    // A reader that goes away (a pager quit, `| head`) must not end the flasher halfway through
    // writing a device: the write fails, the message is lost, and the update goes on.
    std::signal(SIGPIPE, SIG_IGN);
    // The texts are shown in the user's encoding; nothing else the flasher formats depends on
    // the locale.
    std::setlocale(LC_ALL, "");
    posixConsole().converter = std::make_unique<GbkConverter>(consoleEncoding(nl_langinfo(CODESET)));
}

std::FILE* openTraceFile(bool& requested) {
    const char* path = std::getenv(kTraceVariable);
    requested = path != nullptr && *path != '\0';
    return requested ? std::fopen(path, "wb") : nullptr;
}

const char* platformName() { return "linux"; }

}  // namespace zapload
