/*
 * Formats printf-style messages and hands each one to the subclass's write in a single call. error
 * and output only pick the stream. print tries a 512-byte stack buffer first and allocates only
 * for longer text.
 */
#include "console.h"

#include <cstdio>
#include <vector>

namespace zapload {

void Console::print(Stream stream, const char* format, va_list args) {
    char small[512];
    va_list copy;
    // The measuring vsnprintf consumes the va_list it is given, so it runs on a copy and the
    // second pass can still use args.
    va_copy(copy, args);
    int needed = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (needed < 0) return;
    // needed excludes the terminator, so a 511-character message fits small and a 512-character
    // one goes to big.
    if (static_cast<std::size_t>(needed) < sizeof small) {
        write(stream, std::string_view(small, static_cast<std::size_t>(needed)));
        return;
    }
    std::vector<char> big(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), format, args);
    write(stream, std::string_view(big.data(), static_cast<std::size_t>(needed)));
}

void Console::error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print(Stream::Error, format, args);
    va_end(args);
}

void Console::output(const char* format, ...) {
    va_list args;
    va_start(args, format);
    print(Stream::Output, format, args);
    va_end(args);
}

}  // namespace zapload
