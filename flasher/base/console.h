// Where the flasher's messages go. Every message leaves in exactly one write, with exactly
// its bytes, so that a reader of the stream never sees a message in pieces.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace zapload {

class Console {
public:
    virtual ~Console() = default;

    // Formats like printf, the message being the format, and writes the result to
    // standard error in one piece.
    void error(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // The same for standard output.
    void output(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

protected:
    enum class Stream { Output, Error };
    virtual void write(Stream stream, std::string_view bytes) = 0;

private:
    void print(Stream stream, const char* format, va_list args);
};

// A console that keeps what was written, for tests.
class RecordingConsole : public Console {
public:
    std::string out;
    std::string err;

protected:
    void write(Stream stream, std::string_view bytes) override {
        (stream == Stream::Output ? out : err).append(bytes);
    }
};

// The process's standard streams, set to binary and unbuffered writes.
Console& standardConsole();

}  // namespace zapload
