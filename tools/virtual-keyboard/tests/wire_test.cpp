/*
 * Tests the text wire protocol: parsing command lines and OUT lines, and formatting DEV and IN
 * lines.
 */
#include "wire.h"

#include <gtest/gtest.h>

namespace vkbd {
namespace {

// Commands must be upper case, a trailing CR is accepted, and the path is the one word after the
// command, backslashes included. A missing path or a second word makes the command Invalid.
TEST(Wire, OpeningLines) {
    struct Case {
        const char* line;
        WireCommand::Kind kind;
        const char* path;
    };
    const Case cases[] = {
        {"LIST", WireCommand::Kind::List, ""},
        {"WATCH\r", WireCommand::Kind::Watch, ""},
        {"PROBE vkbd0-app", WireCommand::Kind::Probe, "vkbd0-app"},
        {"OPEN \\\\?\\hid#x&col01", WireCommand::Kind::Open, "\\\\?\\hid#x&col01"},
        {"OPEN", WireCommand::Kind::Invalid, ""},
        {"OPEN a b", WireCommand::Kind::Invalid, ""},
        {"LIST extra", WireCommand::Kind::Invalid, ""},
        {"list", WireCommand::Kind::Invalid, ""},
    };
    for (const Case& c : cases) {
        const WireCommand cmd = parseCommandLine(c.line);
        EXPECT_EQ(cmd.kind, c.kind) << c.line;
        EXPECT_EQ(cmd.path, c.path) << c.line;
    }
}

// A report is 66 hex digits (33 bytes) in either letter case. A byte less, a byte more, another
// keyword or a non-hex digit is refused.
TEST(Wire, OutLinesTakeEitherCase) {
    std::string hex = "b2AA5503fc01606000";
    hex.append(66 - hex.size(), '0');
    Report r{};
    ASSERT_TRUE(parseOutLine("OUT " + hex, r));
    EXPECT_EQ(r[0], 0xB2);
    EXPECT_EQ(r[1], 0xAA);
    EXPECT_EQ(r[4], 0xFC);
    EXPECT_FALSE(parseOutLine("OUT " + hex.substr(2), r));
    EXPECT_FALSE(parseOutLine("OUT " + hex + "00", r));
    EXPECT_FALSE(parseOutLine("IN " + hex, r));
    hex[10] = 'g';
    EXPECT_FALSE(parseOutLine("OUT " + hex, r));
}

// DEV IDs are lower-case hex without padding. IN writes all 33 bytes in upper case, so byte 32
// ends the line.
TEST(Wire, ServerLines) {
    EXPECT_EQ(deviceLine({"p1", 0x6C1D, 0x5200, 0x8C, 1}), "DEV p1 6c1d 5200 8c 1\n");
    Report r{};
    r[0] = 0xB1;
    r[32] = 0x0F;
    EXPECT_EQ(inputLine(r), "IN B1" + std::string(62, '0') + "0F\n");
}

}  // namespace
}  // namespace vkbd
