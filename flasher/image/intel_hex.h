// Intel HEX files: a flat 128 KiB image whose gaps take the fill byte of the target's memory type.
#pragma once

#include <cstdint>
#include <span>

#include "../base/flasher_settings.h"

namespace zapload {

inline constexpr std::uint32_t kHexBufferSize = 0x20000;
inline constexpr std::uint32_t kHexAddressMask = 0x3FFFF;

enum HexResult : int {
    kHexLoaded = 0,
    kHexUnknownNvmType = 1,
    kHexReadFailed = 2,
    kHexNoSectionTable = 3,
};

// Reads the file's bytes once with fill 0x00 to find the NVM type in the image's section table,
// and once more with 0xFF for the memory types whose erased state is 0xFF.
int loadHexImage(std::span<const std::uint8_t> bytes, FirmwareImage& image);

// One pass: a new buffer filled with fill, every data record placed. imageLength is the end of
// the highest byte any data record stored.
bool readHexBytes(std::span<const std::uint8_t> bytes, std::uint8_t fill, FirmwareImage& image);

}  // namespace zapload
