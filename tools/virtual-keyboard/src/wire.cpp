/*
 * Reads the two kinds of line a client sends, which are a connection's opening command and an OUT
 * line that carries one report in hex, and formats the DEV and IN lines the server writes back.
 * Both parsers first drop one trailing carriage return, so lines ending in CRLF and in LF read the
 * same. parseCommandLine returns Invalid for anything it does not recognise. parseOutLine returns
 * false instead of a report, though bytes before a bad digit have already been written into the
 * report.
 */
#include "wire.h"

#include <cstdio>

#include "virtual_bus.h"

namespace vkbd {

namespace {

std::string_view withoutCarriageReturn(std::string_view line) {
    // Only a single carriage return at the very end is dropped, so a line ending in "\r\r" still
    // keeps one.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

bool validPath(std::string_view path) {
    if (path.empty()) return false;
    // Rejects space, control characters, DEL and every byte from 0x80 up. If char is signed, those
    // bytes are negative and fail the first test; if it is unsigned, they fail the second.
    for (char c : path)
        if (c <= 0x20 || c >= 0x7F) return false;
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

WireCommand parseCommandLine(std::string_view line) {
    line = withoutCarriageReturn(line);
    WireCommand cmd;
    // Only the first space splits the verb from the rest, so every later space stays in the
    // argument.
    const auto space = line.find(' ');
    const std::string_view verb = line.substr(0, space);
    const std::string_view rest = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
    // LIST and WATCH take no argument, so "LIST x" and even "LIST " come out Invalid.
    if (verb == "LIST" && space == std::string_view::npos) {
        cmd.kind = WireCommand::Kind::List;
    } else if (verb == "WATCH" && space == std::string_view::npos) {
        cmd.kind = WireCommand::Kind::Watch;
    } else if ((verb == "PROBE" || verb == "OPEN") && validPath(rest)) {
        cmd.kind = verb == "OPEN" ? WireCommand::Kind::Open : WireCommand::Kind::Probe;
        cmd.path = std::string(rest);
    }
    return cmd;
}

bool parseOutLine(std::string_view line, Report& report) {
    line = withoutCarriageReturn(line);
    constexpr std::string_view prefix = "OUT ";
    if (line.substr(0, prefix.size()) != prefix) return false;
    line.remove_prefix(prefix.size());
    // Needs exactly two digits per report byte, with no spaces and no trailing text. For the 66
    // digits in wire.h that is 33 bytes.
    if (line.size() != report.size() * 2) return false;
    for (std::size_t i = 0; i < report.size(); ++i) {
        const int hi = hexDigit(line[2 * i]);
        const int lo = hexDigit(line[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        report[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string deviceLine(const InterfaceInfo& iface) {
    char ids[64];
    // Each ID is printed in lowercase hex with no prefix or padding, so vendor 0x6C1D becomes
    // "6c1d".
    std::snprintf(ids, sizeof ids, " %x %x %x %x\n", iface.vendorId, iface.productId, iface.usagePage, iface.usage);
    return "DEV " + iface.path + ids;
}

std::string inputLine(const Report& report) { return "IN " + hexReport(report) + "\n"; }

}  // namespace vkbd
