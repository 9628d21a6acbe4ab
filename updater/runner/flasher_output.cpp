#include "flasher_output.h"

#include <algorithm>

namespace updater {

namespace {

// The percentage after a progress marker: at most three characters, read as a decimal
// integer (leading blanks, an optional sign, digits). Empty when no digit stands there, as
// when the chunk ends right after the marker.
std::optional<int> percentageAt(std::string_view text, std::size_t start) {
    const std::string_view field = text.substr(start, 3);
    std::size_t i = 0;
    while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < field.size() && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    int value = 0;
    bool digits = false;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
        value = value * 10 + (field[i] - '0');
        digits = true;
    }
    if (!digits) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

std::string_view chunkText(std::span<const char> buffer, std::size_t received) {
    const std::size_t length = std::min(received, buffer.size());
    const std::string_view bytes(buffer.data(), length);
    return bytes.substr(0, bytes.find('\0'));
}

ProgressCheck checkProgressChunk(std::span<const char> buffer, std::size_t received, bool& atLineStart) {
    const std::string_view text = chunkText(buffer, received);
    ProgressCheck check;
    for (std::size_t at = text.find(kProgressMarker); at != std::string_view::npos;
         at = text.find(kProgressMarker, at + 1)) {
        if (auto percentage = percentageAt(text, at + kProgressMarker.size())) {
            check.position = percentage;
        }
    }
    for (std::size_t at = text.find(kCompletedMarker); at != std::string_view::npos && !check.completed;
         at = text.find(kCompletedMarker, at + 1)) {
        // Only a line feed ends a line here: the progress lines' carriage return never stands
        // before the flasher's completion line.
        check.completed = at == 0 ? atLineStart : text[at - 1] == '\n';
    }
    const std::size_t length = std::min(received, buffer.size());
    if (length > 0) {
        atLineStart = buffer[length - 1] == '\n';
    }
    return check;
}

std::optional<DeviceVersion> checkVersionChunk(std::span<const char> buffer, std::size_t received) {
    const std::string_view text = chunkText(buffer, received);
    const std::size_t at = text.find(kVersionMarker);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    DeviceVersion version{};
    const std::size_t start = at + kVersionMarker.size();
    const std::size_t length = std::min(received, buffer.size());
    for (std::size_t i = 0; i < kVersionLength; ++i) {
        const std::size_t pos = start + i;
        const unsigned char byte = pos < length ? static_cast<unsigned char>(buffer[pos]) : 0;
        version[i] = static_cast<wchar_t>(byte);
    }
    version[kVersionLength] = L'\0';
    return version;
}

}  // namespace updater
