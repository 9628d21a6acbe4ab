// Frames as the keyboard sees them: requests arrive in output reports 0xB2,
// replies leave in input reports 0xB1. This is the device's own reading of the
// format, written apart from the flasher's so that a mistake on one side shows
// up as a failed exchange instead of cancelling out.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vkbd {

inline constexpr std::size_t kReportSize = 33;
using Report = std::array<std::uint8_t, kReportSize>;

inline constexpr std::uint8_t kRequestReportId = 0xB2;
inline constexpr std::uint8_t kReplyReportId = 0xB1;
inline constexpr std::uint8_t kReplyMarker = 0xA3;

// A request carries at most 25 payload bytes: 6 header bytes, the payload and
// two checksum bytes must fit in the 33-byte report.
inline constexpr std::size_t kMaxRequestPayload = 25;

namespace command {
inline constexpr std::uint8_t GetVersion = 0x60;
inline constexpr std::uint8_t GetProtocol = 0x61;
inline constexpr std::uint8_t SetProtocol = 0x62;
inline constexpr std::uint8_t StartUpdate = 0x63;
inline constexpr std::uint8_t WriteData = 0x64;
inline constexpr std::uint8_t VerifyImage = 0x65;
inline constexpr std::uint8_t FinishUpdate = 0x66;
inline constexpr std::uint8_t EnterBootloader = 0x67;
}  // namespace command

enum class FrameError { None, ReportId, Length, Complement, Checksum };

struct Request {
    std::uint8_t modelByte = 0;
    std::uint8_t phase = 0;
    std::uint8_t sequence = 0;
    std::vector<std::uint8_t> payload;  // command byte first

    std::uint8_t command() const { return payload.empty() ? 0 : payload[0]; }
    std::span<const std::uint8_t> params() const {
        return std::span<const std::uint8_t>(payload).subspan(payload.empty() ? 0 : 1);
    }
};

// Sum of the bytes as an unsigned 16-bit number; carries out of 16 bits drop.
std::uint16_t payloadChecksum(std::span<const std::uint8_t> bytes);

// CRC-32/JAMCRC: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF,
// no final xor.
std::uint32_t crc32Jam(std::span<const std::uint8_t> bytes);

FrameError parseRequest(const Report& report, Request& out);
const char* frameErrorName(FrameError error);

// What the device puts into one reply before it is laid out in reports.
struct ReplyContent {
    std::uint8_t marker = kReplyMarker;
    std::uint8_t echo = 0;
    std::vector<std::uint8_t> fields;  // reply bytes 9 onwards
};

// Lays a reply out like a request: byte 1 model byte, 2 phase, 3 length,
// 4 its complement, 5 sequence number, all taken from the request; the
// payload (marker, 0, echo, fields) from byte 6, then its 16-bit checksum.
// A reply longer than one report continues in a second one whose byte 0 is
// the report ID again and whose bytes 1..32 are reply bytes 33..64.
std::vector<Report> buildReply(const Request& request, const ReplyContent& content);

// Largest number of field bytes one reply can carry in two reports.
inline constexpr std::size_t kMaxReplyFields = 65 - 8 - 3;

}  // namespace vkbd
