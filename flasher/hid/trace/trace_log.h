// The trace file: one event a line, each stamped with the milliseconds since the run started.
// docs/traces.md describes every line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace zapload {

// The first line of every trace; its number goes up when a line changes meaning.
inline constexpr const char kTraceHeader[] = "ZAPLOAD-TRACE 1";

// Where trace lines go.
class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Writes one whole line, its line feed included; false when it could not.
    virtual bool writeLine(std::string_view line) = 0;
};

// A sink on an open file, flushed line by line so that a run that is killed or hangs still
// leaves everything it did on the disk. Closes the file.
class FileTraceSink : public TraceSink {
public:
    explicit FileTraceSink(std::FILE* file) : file_(file) {}
    ~FileTraceSink() override;
    FileTraceSink(const FileTraceSink&) = delete;
    FileTraceSink& operator=(const FileTraceSink&) = delete;
    bool writeLine(std::string_view line) override;

private:
    std::FILE* file_;
};

class CTraceLog {
public:
    using MsClock = std::function<std::uint64_t()>;

    // onFailure is called once, at the first line that cannot be written; nothing is written
    // after it. The header line goes out at once.
    CTraceLog(TraceSink& sink, MsClock clock, std::function<void()> onFailure);

    // Writes "<ms> <text>".
    void event(std::string_view text);
    bool failed() const { return failed_; }

private:
    void write(std::string line);

    TraceSink& sink_;
    MsClock clock_;
    std::function<void()> onFailure_;
    bool failed_ = false;
};

// Report bytes as upper-case hex digits.
std::string traceHex(const std::uint8_t* bytes, std::size_t count);

// A path or argument as one token: bytes outside '!'..'~', and '%', become %XX. An empty text
// becomes %00, which no path or argument can hold.
std::string traceToken(std::string_view text);

// A transfer result: OK, TIMEOUT, FAIL, or the number of any other code.
std::string traceResult(int result);

}  // namespace zapload
