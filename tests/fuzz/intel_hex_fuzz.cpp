// The Intel HEX reader, through the loader as the flasher runs it on a file named *.hex, and
// against a second reading of the same bytes written here from the format's rules: both must
// agree on the outcome, the image length and every byte of the image.
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "fuzz_support.h"
#include "image/firmware_loader.h"
#include "image/intel_hex.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kBuffer = 0x20000;
constexpr std::uint32_t kMask = 0x3FFFF;
// The flasher's own limits: the data field's 4096-character buffer, lines of twice that.
constexpr std::size_t kMaxRest = 4095;
constexpr std::size_t kMaxLine = 8192;

bool space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%Nx" field as the pattern scans it: blanks skipped, then one to N digits.
std::optional<unsigned> field(std::string_view line, std::size_t& at, int width) {
    while (at < line.size() && space(line[at])) ++at;
    unsigned v = 0;
    int n = 0;
    for (; n < width && at < line.size() && digit(line[at]) >= 0; ++n, ++at) v = v * 16 + digit(line[at]);
    if (n == 0) return std::nullopt;
    return v;
}

// Exactly n digits at position at of text.
std::optional<unsigned> fixed(std::string_view text, std::size_t at, int n) {
    if (at + n > text.size()) return std::nullopt;
    unsigned v = 0;
    for (int i = 0; i < n; ++i) {
        const int d = digit(text[at + i]);
        if (d < 0) return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

struct Pass {
    Bytes image;
    std::uint32_t length = 0;
};

// One pass over the file: nothing when it fails.
std::optional<Pass> pass(std::string_view file, std::uint8_t fill) {
    Pass p;
    p.image.assign(kBuffer, fill);
    enum { None, Linear, Segment } mode = None;
    std::uint32_t linear = 0, segment = 0, position = 0;
    std::size_t start = 0;
    while (start < file.size()) {
        // A line ends at a line feed or a carriage return, each on its own.
        std::size_t end = file.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = file.size();
        const std::string_view line = file.substr(start, end - start);
        start = end + 1;
        if (line.size() > kMaxLine) return std::nullopt;

        std::size_t at = 0;
        if (line.empty() || line[0] != ':') continue;
        at = 1;
        const auto count = field(line, at, 2), offset = field(line, at, 4), type = field(line, at, 2);
        if (!count || !offset || !type) continue;
        while (at < line.size() && space(line[at])) ++at;
        std::size_t restEnd = at;
        while (restEnd < line.size() && !space(line[restEnd])) ++restEnd;
        const std::string_view rest = line.substr(at, restEnd - at);
        if (rest.empty()) continue;
        if (rest.size() > kMaxRest) return std::nullopt;

        unsigned sum = *count + (*offset & 0xFF) + (*offset >> 8) + *type;
        std::optional<unsigned> checksum;
        if (*type == 4 || *type == 2) {
            // The first address record decides the mode; the other kind is passed over unread.
            if (mode == (*type == 4 ? Segment : Linear)) continue;
            mode = *type == 4 ? Linear : Segment;
            const auto base = fixed(rest, 0, 4);
            checksum = fixed(rest, 4, 2);
            if (!base || !checksum) return std::nullopt;
            sum += (*base & 0xFF) + (*base >> 8);
            if (*type == 4) {
                linear = *base;
                position = (*base << 16) & kMask;
            } else {
                segment = *base;
                position = (*base << 4) & kMask;
            }
        } else if (*type == 0) {
            if (*count == 0) continue;
            position = mode == Segment ? (segment << 4) + *offset : ((linear << 16) + *offset) & kMask;
            if (position + *count > kBuffer) continue;
            for (unsigned i = 0; i < *count; ++i) {
                const auto b = fixed(rest, 2 * i, 2);
                if (!b) return std::nullopt;
                p.image[position + i] = static_cast<std::uint8_t>(*b);
                sum += *b;
            }
            position += *count;
            if (position > p.length) p.length = position;
            checksum = fixed(rest, 2 * *count, 2);
            if (!checksum) return std::nullopt;
        } else {
            continue;
        }
        if (((sum + *checksum) & 0xFF) != 0) return std::nullopt;
    }
    return p;
}

struct Outcome {
    int code;
    Pass pass;
};

Outcome reference(std::string_view file) {
    auto first = pass(file, 0x00);
    if (!first) return {zapload::kHexReadFailed, {}};
    const Bytes& d = first->image;
    // The section table: type, 16-bit length, value; the type-2 entry holds the NVM type.
    std::uint32_t e = 0;
    while (true) {
        if (e >= 256 || d[e] == 0) return {zapload::kHexNoSectionTable, {}};
        if (d[e] == 2) break;
        e += 3 + (d[e + 1] | d[e + 2] << 8);
    }
    const std::uint32_t nvm = d[e + 3] | d[e + 4] << 8 | d[e + 5] << 16 | static_cast<std::uint32_t>(d[e + 6]) << 24;
    if (nvm == 0x2C0 || nvm == 0x3C0) return {zapload::kHexLoaded, std::move(*first)};
    if (nvm != 0x2000 && nvm != 0x3000 && nvm != 0x4000) return {zapload::kHexUnknownNvmType, {}};
    auto second = pass(file, 0xFF);
    if (!second) return {zapload::kHexReadFailed, {}};
    return {zapload::kHexLoaded, std::move(*second)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zapload::RecordingConsole console;
    zapload::FirmwareInfo info;
    zapload::FirmwareImage image;
    const bool loaded = zapload::loadFirmwareBytes(zapload::FirmwareFormat::IntelHex, {data, data + size}, info,
                                                    image, console);
    const Outcome expected = reference(std::string_view(reinterpret_cast<const char*>(data), size));

    static const char* const kMessages[] = {"", zapload::kMsgHexUnknownNvm, zapload::kMsgHexReadFailed,
                                            zapload::kMsgHexNoSection};
    FUZZ_CHECK(console.err == kMessages[expected.code]);
    FUZZ_CHECK(console.out.empty());
    // An image with nothing in it is refused after a good read, without a message of its own.
    FUZZ_CHECK(loaded == (expected.code == zapload::kHexLoaded && expected.pass.length > 0));
    if (loaded) {
        FUZZ_CHECK(image.imageLength == expected.pass.length);
        FUZZ_CHECK(image.imageData.size() >= image.imageLength);
        FUZZ_CHECK(std::memcmp(image.imageData.data(), expected.pass.image.data(), image.imageLength) == 0);
        // The check words cover exactly the bytes sent.
        const std::uint32_t crc = fuzz::referenceJamCrc(image.imageData.data(), image.imageLength);
        FUZZ_CHECK(image.imageCrc == crc && image.imageCheck == crc);
        FUZZ_CHECK(image.protocolMask == 0);
    }
    return 0;
}
