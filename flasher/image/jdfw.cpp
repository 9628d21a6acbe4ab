/*
 * Reads JDFW containers, whose every byte is stored with its halves exchanged. readJdfwContainer
 * decodes the first four bytes to check the "jfw" magic and take the version, and then picks the
 * V1 or V2 tag table. walkHeader decodes the whole buffer in place. It walks tag, length, value
 * records from offset 4 until an end tag or the header checksum record, then checks the header
 * checksum. finishParse encodes the buffer again and checks the lengths. The body is then copied
 * and checked against bodyCrc.
 */
#include "jdfw.h"

#include <cstring>

#include "../base/messages.h"
#include "crc32_jam.h"

namespace zapload {

namespace {

// Exchanging the halves twice restores a byte, so the same pass both decodes and encodes.
void swapAll(std::uint8_t* data, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) data[i] = swapNibbles(data[i]);
}

// Little-endian number of up to four bytes; a longer value gives its first four.
std::uint32_t readNumber(const std::uint8_t* value, std::size_t length) {
    std::uint32_t n = 0;
    // Example: bytes 78 56 34 12 give 0x12345678, bytes 34 12 give 0x1234, and a value of length 0
    // gives 0.
    for (std::size_t i = 0; i < length && i < 4; ++i) n |= static_cast<std::uint32_t>(value[i]) << (8 * i);
    return n;
}

std::string readText(const std::uint8_t* value, std::size_t length) {
    const void* zero = std::memchr(value, 0, length);
    // Cut at the first zero byte, so "AB\0C" gives "AB"; with no zero byte, the whole value is
    // taken.
    std::size_t n = zero ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - value) : length;
    return std::string(reinterpret_cast<const char*>(value), n);
}

// End stops the walk; Text and Skip values are stepped over and not stored.
enum class TagRole { End, ModelName, Text, ModelByte, Skip, BodyCrc, BodyCheck, BodyLength, HeaderCrc };

// Any tag outside 1 to 6, 0 included, ends a V1 header.
TagRole roleV1(std::uint8_t tag) {
    switch (tag) {
        case 1: return TagRole::ModelName;
        case 2: return TagRole::Text;
        case 3: return TagRole::BodyCrc;
        case 4: return TagRole::BodyCheck;
        case 5: return TagRole::BodyLength;
        case 6: return TagRole::HeaderCrc;
        default: return TagRole::End;
    }
}

TagRole roleV2(std::uint8_t tag) {
    switch (tag) {
        case 0: return TagRole::End;
        case 1: return TagRole::ModelName;
        case 2: return TagRole::Text;
        case 3: return TagRole::ModelByte;
        case 0xA1: return TagRole::BodyCrc;
        case 0xA2: return TagRole::BodyCheck;
        case 0xA3: return TagRole::BodyLength;
        case 0xA4: return TagRole::HeaderCrc;
        // A tag between 4 and 0xA0 is skipped by its length, so tag 0x10 with length 3 steps over
        // 5 bytes; any tag above 0xA4 ends the header.
        default: return tag > 0xA4 ? TagRole::End : TagRole::Skip;
    }
}

// Decodes the file in place, walks the header records and checks the header checksum. The file
// is left decoded; the caller re-encodes it.
bool walkHeader(std::uint8_t* data, std::size_t length, JdfwHeader& header,
                TagRole (*role)(std::uint8_t)) {
    swapAll(data, length);
    // Records start after the four magic and version bytes.
    std::size_t pos = 4;
    bool haveHeaderCrc = false;
    std::uint32_t storedHeaderCrc = 0;
    while (pos < length) {
        TagRole r = role(data[pos]);
        if (r == TagRole::End) break;
        // A tag in the file's last byte has no length byte to read.
        if (pos + 2 > length) return false;
        std::size_t valueLength = data[pos + 1];
        const std::uint8_t* value = data + pos + 2;
        if (pos + 2 + valueLength > length) return false;  // the header runs past the file
        switch (r) {
            case TagRole::ModelName: header.modelName = readText(value, valueLength); break;
            case TagRole::ModelByte:
                if (valueLength > 0) header.modelByte = value[0];
                break;
            case TagRole::BodyCrc: header.bodyCrc = readNumber(value, valueLength); break;
            case TagRole::BodyCheck: header.bodyCheck = readNumber(value, valueLength); break;
            case TagRole::BodyLength: header.bodyLength = readNumber(value, valueLength); break;
            case TagRole::HeaderCrc:
                storedHeaderCrc = readNumber(value, valueLength);
                haveHeaderCrc = true;
                break;
            default: break;
        }
        pos += 2 + valueLength;
        // The checksum record closes the header, so pos is now the header length.
        if (r == TagRole::HeaderCrc) break;
    }
    // A header that ended early has no checksum of its own and cannot be trusted.
    if (!haveHeaderCrc) return false;
    header.headerLength = static_cast<std::uint32_t>(pos);
    // Covers everything before the last six bytes, which, with a 4-byte value, are the checksum
    // record's tag, length and value.
    return crc32Jam(data, pos - 6) == storedHeaderCrc;
}

bool finishParse(std::uint8_t* data, std::size_t length, const JdfwHeader& header) {
    swapAll(data, length);
    // Added in 64 bits: 0x100 + 0xFFFFFF80 would wrap to 0x80 in 32 bits and could match a short
    // file.
    return static_cast<std::uint64_t>(header.headerLength) + header.bodyLength == length;
}

}  // namespace

bool parseV1FileHeader(std::uint8_t* data, std::size_t length, JdfwHeader& header) {
    if (!walkHeader(data, length, header, roleV1)) return false;
    return finishParse(data, length, header);
}

bool parseV2FileHeader(std::uint8_t* data, std::size_t length, JdfwHeader& header,
                       Console& console) {
    console.output(kMsgParseV2);
    if (!walkHeader(data, length, header, roleV2)) return false;
    return finishParse(data, length, header);
}

bool readJdfwContainer(std::vector<std::uint8_t> bytes, JdfwHeader& header, FirmwareImage& image,
                       Console& console) {
    if (bytes.size() < 4) return false;

    // Reset here so that a V1 header, which has no ModelByte tag, leaves 0xAA.
    header.modelByte = 0xAA;
    header.version = 0;
    // The stored magic bytes are 'j', 'f', 'w' with their halves exchanged.
    if (swapNibbles(bytes[0]) == 'j' && swapNibbles(bytes[1]) == 'f' && swapNibbles(bytes[2]) == 'w') {
        header.version = swapNibbles(bytes[3]);
    }
    bool parsed = false;
    if (header.version == 1) {
        parsed = parseV1FileHeader(bytes.data(), bytes.size(), header);
    } else if (header.version == 2) {
        parsed = parseV2FileHeader(bytes.data(), bytes.size(), header, console);
    }
    // A wrong magic leaves version 0, which reaches neither parser.
    if (!parsed) return false;

    const std::uint8_t* body = bytes.data() + header.headerLength;
    image.imageData.assign(body, body + header.bodyLength);
    image.imageLength = header.bodyLength;
    // The buffer is back in stored form, so the body checksum is taken over the stored bytes.
    return crc32Jam(body, header.bodyLength) == header.bodyCrc;
}

}  // namespace zapload
