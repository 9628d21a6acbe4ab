/*
 * Turns a raw output report into a Request once its report ID, length byte, length complement and
 * payload checksum all check out, and lays a ReplyContent out into one or two input reports that
 * copy their header bytes from the request. The same 16-bit byte sum guards both directions. The
 * CRC helper sits beside these framing functions but is not used by them.
 */
#include "frame.h"

#include <algorithm>

namespace vkbd {

std::uint16_t payloadChecksum(std::span<const std::uint8_t> bytes) {
    std::uint16_t sum = 0;
    for (std::uint8_t b : bytes) sum = static_cast<std::uint16_t>(sum + b);
    return sum;
}

namespace {
// Fills entry i with the result of eight shift-and-xor rounds on i, so crc32Jam can consume a
// whole byte per lookup.
std::array<std::uint32_t, 256> makeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}
}  // namespace

std::uint32_t crc32Jam(std::span<const std::uint8_t> bytes) {
    // Static local: the table is built on the first call only.
    static const std::array<std::uint32_t, 256> table = makeCrcTable();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    // No final inversion is applied, so the result is the bitwise complement of the common CRC-32
    // of the same bytes.
    return crc;
}

FrameError parseRequest(const Report& report, Request& out) {
    // Checks run in order and the first failure is returned, so a report with a bad length is
    // never checksum-checked.
    if (report[0] != kRequestReportId) return FrameError::ReportId;
    const std::uint8_t length = report[3];
    // The length counts the payload and its two checksum bytes; a payload of
    // at least the command byte and at most what fits in the report.
    if (length < 3 || length > kMaxRequestPayload + 2) return FrameError::Length;
    if (report[4] != static_cast<std::uint8_t>(0xFF - length)) return FrameError::Complement;
    // Example: a payload of only the command byte has length 3, complement 0xFC, and its checksum
    // at bytes 7 and 8; at the largest length, 27, the checksum fills bytes 31 and 32.
    const std::size_t n = length - 2u;
    std::span<const std::uint8_t> payload(report.data() + 6, n);
    // Checksum is stored low byte first, directly after the payload.
    const std::uint16_t stated = static_cast<std::uint16_t>(report[6 + n] | (report[7 + n] << 8));
    if (payloadChecksum(payload) != stated) return FrameError::Checksum;
    // out is written only after every check passes, so a rejected report leaves the caller's
    // Request untouched.
    out.modelByte = report[1];
    out.phase = report[2];
    out.sequence = report[5];
    out.payload.assign(payload.begin(), payload.end());
    return FrameError::None;
}

const char* frameErrorName(FrameError error) {
    switch (error) {
        case FrameError::None: return "none";
        case FrameError::ReportId: return "report ID";
        case FrameError::Length: return "length byte";
        case FrameError::Complement: return "length complement";
        case FrameError::Checksum: return "checksum";
    }
    return "?";
}

std::vector<Report> buildReply(const Request& request, const ReplyContent& content) {
    std::array<std::uint8_t, 65> reply{};
    std::vector<std::uint8_t> payload;
    payload.reserve(3 + content.fields.size());
    payload.push_back(content.marker);
    payload.push_back(0);
    payload.push_back(content.echo);
    // Extra fields are dropped without notice, capping the payload at 57 bytes so that payload and
    // checksum end at index 64 of reply.
    const std::size_t fieldCount = content.fields.size() < kMaxReplyFields ? content.fields.size() : kMaxReplyFields;
    payload.insert(payload.end(), content.fields.begin(), content.fields.begin() + static_cast<std::ptrdiff_t>(fieldCount));

    const std::size_t n = payload.size();
    const auto length = static_cast<std::uint8_t>(n + 2);
    reply[0] = kReplyReportId;
    reply[1] = request.modelByte;
    reply[2] = request.phase;
    reply[3] = length;
    reply[4] = static_cast<std::uint8_t>(0xFF - length);
    reply[5] = request.sequence;
    for (std::size_t i = 0; i < n; ++i) reply[6 + i] = payload[i];
    const std::uint16_t sum = payloadChecksum(payload);
    reply[6 + n] = static_cast<std::uint8_t>(sum & 0xFF);
    reply[7 + n] = static_cast<std::uint8_t>(sum >> 8);

    std::vector<Report> reports(1);
    std::copy(reply.begin(), reply.begin() + kReportSize, reports[0].begin());
    // A payload of n = 25 ends at byte 32 and fits one report; n = 26 pushes the checksum's high
    // byte to index 33, so a continuation report carrying reply bytes 33..64 behind a repeated
    // report ID follows.
    if (7 + n >= kReportSize) {
        Report second{};
        second[0] = kReplyReportId;
        std::copy(reply.begin() + kReportSize, reply.end(), second.begin() + 1);
        reports.push_back(second);
    }
    return reports;
}

}  // namespace vkbd
