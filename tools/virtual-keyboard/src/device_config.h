// Everything that sets how one simulated keyboard behaves. Filled from the
// command line; the model reads it and never changes it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vkbd {

// One HID interface as a host lists it.
struct InterfaceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;

    bool operator==(const InterfaceInfo&) const = default;
};

// The top-level collections of an application interface made a kernel device. A real
// keyboard carries its boot keyboard, consumer control and vendor collections on one
// interface, each with report IDs.
enum class ReportLayout { VendorOnly, KeyboardFirst, VendorFirst };

// Selects the replies a fault applies to: none, every command, or one.
struct CommandMatch {
    bool any = false;
    std::optional<std::uint8_t> command;

    bool enabled() const { return any || command.has_value(); }
    bool matches(std::uint8_t c) const { return any || (command && *command == c); }
};

struct FaultConfig {
    // Silence from the first request with this command byte on, that request
    // included.
    std::optional<std::uint8_t> silentFromCommand;
    // Silence from the Nth well-formed request on (1-based; 0 = never).
    std::uint32_t silentFromRequest = 0;
    // Replies to the matching commands leave this much later.
    std::uint32_t lateMs = 0;
    CommandMatch late;
    CommandMatch noMarker;
    CommandMatch wrongEcho;
    bool refuseSetProtocol = false;
    bool refuseVerify = false;
    // WriteData chunk index (0-based, counted from StartUpdate) -> how many
    // times the device stays silent for it before accepting it.
    std::map<std::uint32_t, std::uint32_t> chunkFailures;
    // The device disappears when chunk K (0-based) arrives, without answering.
    std::optional<std::uint32_t> vanishAfterChunks;
};

struct DeviceConfig {
    std::string name;  // prefix of the default paths
    InterfaceInfo app{"", 0x6C1D, 0x5200, 0x8C, 0x01};
    InterfaceInfo boot{"", 0x6C1D, 0x5201, 0x8C, 0x01};
    // Further interfaces of the application, same IDs, another collection.
    std::vector<InterfaceInfo> extras;
    // Kernel devices only (--uhid): the collections of the application interface, and how
    // often someone types on it (key presses and media keys as input reports; 0 = never).
    ReportLayout layout = ReportLayout::VendorOnly;
    std::uint32_t typeEveryMs = 0;

    std::uint32_t bootDelayMs = 1000;
    // After a verified update, FinishUpdate restarts the device into its
    // application after this delay; none means it stays where it is.
    std::optional<std::uint32_t> restartDelayMs = 1000;
    bool startInBootloader = false;

    std::string model = "KORVEL";
    std::string version = "1.00";
    std::string bootVersion = "BL-1.00";
    std::optional<std::string> newVersion;  // application version after an update
    bool longVersionReply = false;

    std::uint16_t protocolVersion = 1;
    std::uint8_t protocolOptions = 1;
    bool switchNeeded = false;
    std::uint16_t bootProtocolVersion = 1;
    std::optional<std::uint8_t> bootProtocolOptions;  // defaults to protocolOptions

    // Second check word that VerifyImage must carry; none means "the same as
    // the first", which is what raw and Intel HEX images send.
    std::optional<std::uint32_t> expectedCheck;

    std::string saveImagePath;
    FaultConfig faults;
};

inline constexpr std::size_t kMaxModelLength = 10;
inline constexpr std::size_t kMaxVersionLength = 20;

}  // namespace vkbd
