/*
 * Builds the 256-entry byte table at compile time, then runs the table-driven reflected CRC over a
 * buffer one byte per step.
 */
#include "crc32_jam.h"

#include <array>

namespace zapload {

namespace {

constexpr std::array<std::uint32_t, 256> makeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

std::uint32_t crc32Jam(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFFu;
    // Each step folds one input byte in at the low end; with length 0 the result is the initial
    // 0xFFFFFFFF.
    for (std::size_t i = 0; i < length; ++i) crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFFu];
    return crc;
}

}  // namespace zapload
