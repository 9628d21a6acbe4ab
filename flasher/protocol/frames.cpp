/*
 * Builds and sends the bootloader's request frames. takeRequestSequence numbers each frame from
 * file-scope state that every exchange shares. buildRequest lays out the frame, and exchange
 * prepares the reply buffer and hands both buffers to the entry's transact. readVersion copies the
 * model and version strings out of a GetVersion reply.
 */
#include "frames.h"

#include <cstring>

namespace zapload {

namespace {
std::uint8_t g_requestSequence = 1;
}

std::uint8_t takeRequestSequence() {
    std::uint8_t current = g_requestSequence;
    // After 255 comes 1, so the counter skips 0.
    g_requestSequence = current == 255 ? 1 : static_cast<std::uint8_t>(current + 1);
    return current;
}

void resetRequestSequence() { g_requestSequence = 1; }

void buildRequest(std::uint8_t* frame, std::uint8_t modelByte, std::uint8_t writePhase,
                  std::uint8_t sequence, const std::uint8_t* payload, std::size_t length) {
    std::memset(frame, 0, kReportSize);
    std::uint16_t checksum = 0;
    for (std::size_t i = 0; i < length; ++i) checksum = static_cast<std::uint16_t>(checksum + payload[i]);
    // Example: payload {0x60} gives length 3 and complement 0xFC, and the checksum bytes 60 00
    // follow the payload.
    const auto frameLength = static_cast<std::uint8_t>(length + 2);
    frame[0] = kOutputReportId;
    frame[1] = modelByte;
    frame[2] = static_cast<std::uint8_t>(0x55 + writePhase);
    frame[3] = frameLength;
    frame[4] = static_cast<std::uint8_t>(0xFF - frameLength);
    frame[5] = sequence;
    std::memcpy(frame + 6, payload, length);
    frame[6 + length] = static_cast<std::uint8_t>(checksum & 0xFF);
    frame[7 + length] = static_cast<std::uint8_t>(checksum >> 8);
}

int exchange(HidDeviceEntry& entry, const std::uint8_t* payload, std::size_t length,
             std::uint8_t writePhase, std::uint8_t* reply) {
    // A 25-byte payload puts the last checksum byte at index 32, the final byte of the frame.
    if (length == 0 || length > kMaxPayload) return kIoFailed;
    std::uint8_t frame[kReportSize];
    buildRequest(frame, entry.modelByte, writePhase, takeRequestSequence(), payload, length);
    std::memset(reply, 0, kReplySize);
    // The reply buffer is cleared and given the input report ID before transact fills it.
    reply[0] = kInputReportId;
    return entry.transact(frame, reply);
}

namespace {

// Copies reply[from, from+width) up to its first zero byte and ends it with one.
void copyField(const std::uint8_t* reply, std::size_t from, std::size_t width, char* out) {
    std::size_t n = 0;
    // out needs width + 1 bytes, because the terminating zero is written after up to width
    // characters.
    while (n < width && reply[from + n] != 0) {
        out[n] = static_cast<char>(reply[from + n]);
        ++n;
    }
    out[n] = '\0';
}

}  // namespace

int readVersion(HidDeviceEntry& entry, char* model, char* version) {
    const std::uint8_t payload[] = {kGetVersion};
    std::uint8_t reply[kReplySize];
    int result = exchange(entry, payload, sizeof payload, 0, reply);
    if (result != kIoOk) return result;
    // A length byte above 25 means the reply did not fit one report; the second report's bytes
    // after its ID are appended at kReportSize.
    if (reply[3] > 25) {
        // The version continues in a second report, whose data follows the first report's.
        std::uint8_t second[kReplySize];
        entry.readReport(second, 500);
        std::memcpy(reply + kReportSize, second + 1, kReplySize - kReportSize);
    }
    if (!replyAccepted(reply, kGetVersion)) return kIoFailed;
    copyField(reply, 10, 10, model);
    copyField(reply, 22, 20, version);
    return kIoOk;
}

std::string printableText(const char* text) {
    std::string out(text);
    for (char& c : out) {
        // Catches bytes 0x80 to 0xFF whether char is signed or not: they are negative when signed
        // and above 0x7E when unsigned.
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return out;
}

}  // namespace zapload
