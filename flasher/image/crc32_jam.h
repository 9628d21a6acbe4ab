#pragma once

#include <cstddef>
#include <cstdint>

namespace zapload {

// CRC-32/JAMCRC: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, no final
// inversion. The check words of every image format and the JDFW header and body checksums.
std::uint32_t crc32Jam(const std::uint8_t* data, std::size_t length);

}  // namespace zapload
