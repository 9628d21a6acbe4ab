/*
 * Encodes and decodes the bus client's text protocol: endpoints written as a.b.c.d:port, DEV
 * device lines, IN and OUT report lines in hex, and ARRIVE and REMOVE watch lines. The parsers are
 * strict: exact word counts, separated by single spaces, bounded field sizes, and one optional
 * trailing CR per line. CLineBuffer collects received bytes and hands out complete lines, and
 * discardAll can also drop the part of a line that has not fully arrived yet.
 */
#include "vbus/vbus_wire.h"

#include <vector>

namespace vbus {

namespace {

std::string_view trimLine(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    // The <= lets a trailing space give a final empty word, and empty words are kept: "a  b" gives
    // "a", "", "b". That is why double spaces fail the word counts.
    while (at <= line.size()) {
        const std::size_t space = line.find(' ', at);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        out.push_back(line.substr(at, end - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool parseHex16(std::string_view text, std::uint16_t& value) {
    // At most 8 digits, so v cannot overflow 32 bits. Leading zeros are allowed: "0000FFFF" gives
    // 0xFFFF, while "16C1D" is refused as too large.
    if (text.empty() || text.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        const int d = hexDigit(c);
        if (d < 0) return false;
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    if (v > 0xFFFF) return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool parseDecimal(std::string_view text, std::uint32_t limit, std::uint32_t& value) {
    // Five digits keep v at most 99999, below any overflow. Signs and spaces are refused, and the
    // limit is checked afterwards: "65536" fails a limit of 65535.
    if (text.empty() || text.size() > 5) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v > limit) return false;
    value = v;
    return true;
}

}  // namespace

std::optional<Endpoint> parseEndpoint(std::string_view text) {
    // The last colon separates the port. Port 0 is refused, like values above 65535.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    Endpoint e;
    std::uint32_t port = 0;
    if (!parseDecimal(text.substr(colon + 1), 65535, port) || port == 0) return std::nullopt;
    e.port = static_cast<std::uint16_t>(port);
    std::string_view host = text.substr(0, colon);
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = host.find('.');
        // Octets 1 to 3 must be followed by a dot, and the fourth must end the host: "127.0.0"
        // fails at i = 2 and "127.0.0.1.1" at i = 3. Empty octets fail in parseDecimal.
        if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
        std::uint32_t octet = 0;
        if (!parseDecimal(host.substr(0, dot), 255, octet)) return std::nullopt;
        e.address[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(octet);
        host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
    }
    return e;
}

bool isValidPath(std::string_view path) {
    if (path.empty()) return false;
    for (char c : path)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

std::string encodeHex(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0x0F]);
    }
    return text;
}

bool decodeHex(std::string_view hex, std::uint8_t* out, std::size_t size) {
    // The length must be exact: 4 bytes need exactly 8 digits. Either letter case is accepted.
    if (hex.size() != size * 2) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int hi = hexDigit(hex[2 * i]);
        const int lo = hexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::optional<DeviceInfo> parseDeviceLine(std::string_view line) {
    const auto w = words(trimLine(line));
    // Exactly DEV, a path and four hex fields; each field must fit 16 bits.
    if (w.size() != 6 || w[0] != "DEV" || !isValidPath(w[1])) return std::nullopt;
    DeviceInfo d;
    d.path = std::string(w[1]);
    if (!parseHex16(w[2], d.vendorId) || !parseHex16(w[3], d.productId) || !parseHex16(w[4], d.usagePage) ||
        !parseHex16(w[5], d.usage))
        return std::nullopt;
    return d;
}

// substr copes with lines shorter than three characters.
bool isInputLine(std::string_view line) { return trimLine(line).substr(0, 3) == "IN "; }

bool parseInputLine(std::string_view line, std::uint8_t* report) {
    line = trimLine(line);
    if (!isInputLine(line)) return false;
    return decodeHex(line.substr(3), report, kReportSize);
}

std::optional<WatchEvent> parseWatchLine(std::string_view line) {
    const auto w = words(trimLine(line));
    if (w.size() != 2 || !isValidPath(w[1])) return std::nullopt;
    WatchEvent e;
    if (w[0] == "ARRIVE")
        e.kind = WatchEvent::Kind::Arrive;
    else if (w[0] == "REMOVE")
        e.kind = WatchEvent::Kind::Remove;
    else
        return std::nullopt;
    e.path = std::string(w[1]);
    return e;
}

std::string outputLine(const std::uint8_t* report) { return "OUT " + encodeHex(report, kReportSize) + "\n"; }

void CLineBuffer::append(const char* data, std::size_t size) { m_Data.append(data, size); }

// The line excludes the newline but keeps a CR before it, which the parsers trim.
bool CLineBuffer::nextLine(std::string& line) {
    for (;;) {
        const std::size_t end = m_Data.find('\n');
        if (end == std::string::npos) return false;
        // A line marked by discardAll is dropped up to its newline and the search goes on, so
        // "3\nIN 04\n" yields "IN 04".
        const bool skip = m_SkipToLineEnd;
        m_SkipToLineEnd = false;
        if (!skip) line = m_Data.substr(0, end);
        m_Data.erase(0, end + 1);
        if (!skip) return true;
    }
}

void CLineBuffer::discardAll() {
    const std::size_t lastEnd = m_Data.rfind('\n');
    if (lastEnd == std::string::npos) {
        // An empty buffer keeps any skip still pending from an earlier discard.
        if (!m_Data.empty()) m_SkipToLineEnd = true;
    } else {
        // Example: "IN 01\nIN 02\nIN 0" has its last newline at 11 of 16 bytes, so the rest of "IN
        // 0" is skipped when it arrives. A buffer ending in a newline skips nothing.
        m_SkipToLineEnd = lastEnd + 1 < m_Data.size();
    }
    m_Data.clear();
}

}  // namespace vbus
