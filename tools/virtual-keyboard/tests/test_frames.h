// Request frames laid out byte by byte, the way a host puts them on the wire.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "frame.h"

namespace vkbd::test {

// Layout: 0xB2, model, phase, length (payload plus 2), 0xFF minus length, sequence, payload, then
// the payload's byte sum as 16-bit little-endian. For example, control({0x60}) gives B2 AA 55 03
// FC 01 60 60 00.
inline Report requestFrame(std::uint8_t modelByte, std::uint8_t phase, std::uint8_t sequence,
                           const std::vector<std::uint8_t>& payload) {
    Report r{};
    r[0] = 0xB2;
    r[1] = modelByte;
    r[2] = phase;
    r[3] = static_cast<std::uint8_t>(payload.size() + 2);
    r[4] = static_cast<std::uint8_t>(0xFF - r[3]);
    r[5] = sequence;
    unsigned sum = 0;
    for (std::size_t i = 0; i < payload.size(); ++i) {
        r[6 + i] = payload[i];
        sum += payload[i];
    }
    r[6 + payload.size()] = static_cast<std::uint8_t>(sum & 0xFF);
    r[7 + payload.size()] = static_cast<std::uint8_t>(sum >> 8 & 0xFF);
    return r;
}

// Control frames use phase 0x55 and write-phase frames use 0x56; both use model byte 0xAA.
inline Report control(std::vector<std::uint8_t> payload, std::uint8_t sequence = 1) {
    return requestFrame(0xAA, 0x55, sequence, payload);
}

inline Report writePhase(std::vector<std::uint8_t> payload, std::uint8_t sequence = 1) {
    return requestFrame(0xAA, 0x56, sequence, payload);
}

// Lowest byte first: 0x01020304 gives 04 03 02 01.
inline std::vector<std::uint8_t> le32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace vkbd::test
