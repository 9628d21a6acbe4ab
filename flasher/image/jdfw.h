// JDFW containers: a header naming the model with lengths and checksums, then the body. Every
// byte of the file is stored with its two 4-bit halves exchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../base/console.h"
#include "../base/flasher_settings.h"

namespace zapload {

// A container's header is a few hundred bytes; nothing longer than the largest image plus this
// can be sound, so such a file is refused before it is read into memory.
inline constexpr std::uint64_t kMaxHeaderAllowance = 1u << 20;

struct JdfwHeader {
    std::uint8_t version = 0;  // 1 or 2; 0 when the magic is wrong
    std::string modelName;
    std::uint8_t modelByte = 0xAA;
    std::uint32_t bodyCrc = 0;
    std::uint32_t bodyCheck = 0;
    std::uint32_t bodyLength = 0;
    std::uint32_t headerLength = 0;
};

inline std::uint8_t swapNibbles(std::uint8_t b) {
    return static_cast<std::uint8_t>((b << 4) | (b >> 4));
}

// True when the container is sound; then image holds a copy of the body as stored.
bool readJdfwContainer(std::vector<std::uint8_t> bytes, JdfwHeader& header, FirmwareImage& image,
                       Console& console);

// Parse the header of the whole file held in data (stored form, which it is again on success).
// True when the header is sound and header length + body length is the file's length.
bool parseV1FileHeader(std::uint8_t* data, std::size_t length, JdfwHeader& header);
bool parseV2FileHeader(std::uint8_t* data, std::size_t length, JdfwHeader& header,
                       Console& console);

}  // namespace zapload
