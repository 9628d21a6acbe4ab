#include "firmware_loader.h"

#include <cstring>

#include "../base/messages.h"
#include "crc32_jam.h"
#include "file_bytes.h"
#include "intel_hex.h"
#include "jdfw.h"

namespace zapload {

namespace {

constexpr std::uint8_t kMagic[8] = {'A', 'B', 'a', 'b', 'J', 'D', 'F', 'W'};

bool endsWith(const std::string& path, const char* suffix) {
    std::size_t n = std::strlen(suffix);
    return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
}

// Check words and information block, as raw and Intel HEX images both carry them.
void finishPlainImage(FirmwareImage& image, FirmwareInfo& info) {
    image.imageCrc = image.imageCheck = crc32Jam(image.imageData.data(), image.imageLength);
    readInfoBlock(image.imageData.data(), image.imageLength, info);
    if (info.modelByte != 0) image.modelByte = info.modelByte;
}

bool loadRaw(std::vector<std::uint8_t> bytes, FirmwareImage& image, FirmwareInfo& info) {
    image.imageData = std::move(bytes);
    image.imageLength = static_cast<std::uint32_t>(image.imageData.size());
    finishPlainImage(image, info);
    return true;
}

bool loadHex(const std::vector<std::uint8_t>& bytes, FirmwareImage& image, FirmwareInfo& info,
             Console& console) {
    switch (loadHexImage(bytes, image)) {
        case kHexLoaded:
            finishPlainImage(image, info);
            return true;
        case kHexUnknownNvmType:
            console.error(kMsgHexUnknownNvm);
            return false;
        case kHexReadFailed:
            console.error(kMsgHexReadFailed);
            return false;
        default:
            console.error(kMsgHexNoSection);
            return false;
    }
}

bool loadJdfw(std::vector<std::uint8_t> bytes, FirmwareImage& image, FirmwareInfo& info,
              Console& console) {
    JdfwHeader header;
    if (!readJdfwContainer(std::move(bytes), header, image, console)) return false;
    image.imageCrc = header.bodyCrc;
    image.imageCheck = header.bodyCheck;
    info.modelName = header.modelName;
    if (header.version == 2) image.modelByte = header.modelByte;
    image.protocolMask = 1;
    return true;
}

}  // namespace

void readInfoBlock(const std::uint8_t* image, std::uint32_t length, FirmwareInfo& info) {
    info.modelByte = 0xAA;
    if (length <= 8) return;
    std::uint32_t p = 0;
    for (; p + 8 < length; ++p) {
        if (std::memcmp(image + p, kMagic, sizeof kMagic) == 0) break;
    }
    if (p + 8 >= length) return;

    // Records: tag, length byte L, then L - 1 more bytes; a text value is read as L bytes.
    std::uint32_t q = p + 8;
    while (q < length && image[q] != 0) {
        std::uint8_t tag = image[q];
        if (q + 1 >= length) break;
        std::uint32_t valueLength = image[q + 1];
        std::uint32_t value = q + 2;
        if (tag == 1) {
            std::uint32_t available = value < length ? length - value : 0;
            std::uint32_t n = valueLength < available ? valueLength : available;
            const void* zero = std::memchr(image + value, 0, n);
            if (zero) n = static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(zero) - (image + value));
            info.modelName.assign(reinterpret_cast<const char*>(image + value), n);
        } else if (tag == 3) {
            if (value < length) info.modelByte = image[value];
            q += 3;  // a model byte record is always three bytes, whatever its length says
            continue;
        }
        // L = 0 makes the next tag the length byte itself; the walk still moves forward.
        q = value + valueLength - 1;
    }
}

FirmwareFormat formatOfName(const std::string& name) {
    if (endsWith(name, "jfw")) return FirmwareFormat::Jdfw;
    if (endsWith(name, "hex")) return FirmwareFormat::IntelHex;
    return FirmwareFormat::Raw;
}

bool loadFirmwareBytes(FirmwareFormat format, std::vector<std::uint8_t> bytes, FirmwareInfo& info,
                       FirmwareImage& image, Console& console) {
    image.modelByte = 0xAA;
    bool loaded;
    switch (format) {
        case FirmwareFormat::Jdfw: loaded = loadJdfw(std::move(bytes), image, info, console); break;
        case FirmwareFormat::IntelHex: loaded = loadHex(bytes, image, info, console); break;
        default: loaded = loadRaw(std::move(bytes), image, info); break;
    }
    // An empty image has nothing to write and no percentage; a longer one than the limit would
    // overflow the percentage.
    return loaded && image.imageLength > 0 && image.imageLength <= kMaxImageLength;
}

bool loadFirmware(const std::string& path, FirmwareInfo& info, FirmwareImage& image,
                  Console& console) {
    // The file step: only a regular file, no longer than its format allows, is read at all.
    const FirmwareFormat format = formatOfName(path);
    const std::uint64_t bound =
        format == FirmwareFormat::Jdfw ? kMaxImageLength + kMaxHeaderAllowance : kMaxImageLength;
    auto bytes = readFileBytes(path, bound);
    if (!bytes) {
        image.modelByte = 0xAA;
        if (format == FirmwareFormat::IntelHex) console.error(kMsgHexReadFailed);
        return false;
    }
    return loadFirmwareBytes(format, std::move(*bytes), info, image, console);
}

}  // namespace zapload
