// Request frames (output report 0xB2) and replies (input report 0xB1) of the bootloader protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../hid/hid_manager.h"

namespace zapload {

inline constexpr std::uint8_t kOutputReportId = 0xB2;
inline constexpr std::uint8_t kInputReportId = 0xB1;
inline constexpr std::uint8_t kReplyMarker = 0xA3;
inline constexpr std::size_t kReplySize = 65;       // one report, room for a second one's data
inline constexpr std::size_t kMaxPayload = 25;

enum Command : std::uint8_t {
    kGetVersion = 0x60,
    kGetProtocol = 0x61,
    kSetProtocol = 0x62,
    kStartUpdate = 0x63,
    kWriteData = 0x64,
    kVerifyImage = 0x65,
    kFinishUpdate = 0x66,
    kEnterBootloader = 0x67,
};

// The process-wide frame counter: 1 to 255, then 1 again; 0 is never sent.
std::uint8_t takeRequestSequence();
void resetRequestSequence();  // back to 1, as at process start

// Builds the 33-byte frame for a payload (command byte first) of 1 to 25 bytes.
void buildRequest(std::uint8_t* frame, std::uint8_t modelByte, std::uint8_t writePhase,
                  std::uint8_t sequence, const std::uint8_t* payload, std::size_t length);

// Sends one frame to the entry and receives one reply into a 65-byte buffer.
// 0 success, 2 time-out, 3 other failure.
int exchange(HidDeviceEntry& entry, const std::uint8_t* payload, std::size_t length,
             std::uint8_t writePhase, std::uint8_t* reply);

// A reply answers command when it carries the marker and echoes the command byte.
inline bool replyAccepted(const std::uint8_t* reply, std::uint8_t command) {
    return reply[6] == kReplyMarker && reply[8] == command;
}

// Asks for the model and version strings. 0 when they were read into model (at least 11 bytes)
// and version (at least 21); 3 when the reply is not an answer to GetVersion, so the caller
// never takes an unidentified device for one; else the exchange's failure.
int readVersion(HidDeviceEntry& entry, char* model, char* version);

// A device's text as the flasher prints it: every byte outside printable ASCII (0x20 to 0x7E)
// becomes '?', so that what a device reports can neither break a line nor pass for one of the
// flasher's own messages, which the window program reads.
std::string printableText(const char* text);

}  // namespace zapload
