// Line formats of the virtual HID bus as a client writes and reads them.
// Portable: no sockets here, so these rules are tested on every platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vbus {

inline constexpr std::size_t kReportSize = 33;

// The server's address, "127.0.0.1:PORT" (any dotted IPv4 address is taken).
struct Endpoint {
    std::array<std::uint8_t, 4> address{};
    std::uint16_t port = 0;
};

struct DeviceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;

    bool operator==(const DeviceInfo&) const = default;
};

struct WatchEvent {
    enum class Kind { Arrive, Remove, Closed };
    Kind kind = Kind::Closed;
    std::string path;  // empty for Closed

    bool operator==(const WatchEvent&) const = default;
};

std::optional<Endpoint> parseEndpoint(std::string_view text);

// Paths travel inside space-separated lines: printable ASCII without spaces.
bool isValidPath(std::string_view path);

std::string encodeHex(const std::uint8_t* data, std::size_t size);  // upper case
// Exactly 2*size hexadecimal digits, either case.
bool decodeHex(std::string_view hex, std::uint8_t* out, std::size_t size);

// Lines are given without their line feed; a trailing carriage return is ignored.
std::optional<DeviceInfo> parseDeviceLine(std::string_view line);     // DEV <path> <vid> <pid> <page> <usage>
bool parseInputLine(std::string_view line, std::uint8_t* report);    // IN <66 hex digits>
std::optional<WatchEvent> parseWatchLine(std::string_view line);     // ARRIVE <path> | REMOVE <path>
bool isInputLine(std::string_view line);

std::string outputLine(const std::uint8_t* report);  // "OUT <66 hex digits>\n"

// Collects received bytes and hands them out as lines.
class CLineBuffer {
public:
    void append(const char* data, std::size_t size);
    // Takes the next complete line (without its line feed), if there is one.
    bool nextLine(std::string& line);
    // Forgets every complete line and the start of an unfinished one: the
    // rest of that line, when it comes, is dropped as well.
    void discardAll();

private:
    std::string m_Data;
    bool m_SkipToLineEnd = false;
};

}  // namespace vbus
