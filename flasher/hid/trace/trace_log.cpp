/*
 * CTraceLog stamps each event with the clock's milliseconds and hands it to a TraceSink as one
 * line. After the first failed write it writes nothing more. The free helpers turn bytes, paths
 * and transfer results into single fields with no spaces, for use in those lines.
 */
#include "trace_log.h"

#include "../hid_backend.h"

namespace zapload {

FileTraceSink::~FileTraceSink() {
    if (file_ != nullptr) std::fclose(file_);
}

bool FileTraceSink::writeLine(std::string_view line) {
    if (file_ == nullptr) return false;
    // A short write and a failed flush both count as failure.
    return std::fwrite(line.data(), 1, line.size(), file_) == line.size() && std::fflush(file_) == 0;
}

CTraceLog::CTraceLog(TraceSink& sink, MsClock clock, std::function<void()> onFailure)
    : sink_(sink), clock_(std::move(clock)), onFailure_(std::move(onFailure)) {
    // The header is written without a timestamp; if it fails, onFailure runs inside the
    // constructor.
    write(std::string(kTraceHeader) + "\n");
}

void CTraceLog::event(std::string_view text) {
    if (failed_) return;
    std::string line = std::to_string(clock_());
    line += ' ';
    line += text;
    line += '\n';
    write(std::move(line));
}

void CTraceLog::write(std::string line) {
    if (failed_) return;
    if (sink_.writeLine(line)) return;
    // This is set before the callback runs, so a callback that logs again returns at once.
    failed_ = true;
    if (onFailure_) onFailure_();
}

std::string traceHex(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

std::string traceToken(std::string_view text) {
    static const char digits[] = "0123456789ABCDEF";
    if (text.empty()) return "%00";
    std::string token;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        // Space and '%' are escaped too, so "a b" becomes "a%20b" and a literal '%' can't pass for
        // an escape.
        if (b > 0x20 && b < 0x7F && b != '%') {
            token += c;
        } else {
            token += '%';
            token += digits[b >> 4];
            token += digits[b & 0x0F];
        }
    }
    return token;
}

std::string traceResult(int result) {
    switch (result) {
        case kIoOk: return "OK";
        case kIoTimeout: return "TIMEOUT";
        case kIoFailed: return "FAIL";
        default: return std::to_string(result);
    }
}

}  // namespace zapload
