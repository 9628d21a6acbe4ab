/*
 * Unit tests of the wire helpers that need no server: endpoint parsing, hex coding, DEV, IN, OUT
 * and watch lines, and the CLineBuffer's splitting and discarding. Each parser test checks one
 * good line, then a list of lines that must be refused.
 */
#include "vbus/vbus_wire.h"

#include <gtest/gtest.h>

#include <vector>

namespace vbus {
namespace {

TEST(VbusWire, Endpoints) {
    const auto e = parseEndpoint("127.0.0.1:40123");
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->address, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(e->port, 40123);
    // Covers a missing or empty port, ports 0 and 65536, too few and too many octets, an octet
    // above 255, a host name and a port with a letter.
    for (const char* bad : {"", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536", "127.0.0:80",
                            "127.0.0.1.1:80", "256.0.0.1:80", "localhost:80", "127.0.0.1:8x"})
        EXPECT_FALSE(parseEndpoint(bad).has_value()) << bad;
}

TEST(VbusWire, HexRoundTripInEitherCase) {
    const std::vector<std::uint8_t> bytes{0x00, 0xAB, 0x7F, 0xF0};
    EXPECT_EQ(encodeHex(bytes.data(), bytes.size()), "00AB7FF0");
    std::vector<std::uint8_t> out(4);
    ASSERT_TRUE(decodeHex("00ab7Ff0", out.data(), out.size()));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(decodeHex("00ab7f", out.data(), out.size()));
    EXPECT_FALSE(decodeHex("00ab7ff0aa", out.data(), out.size()));
    EXPECT_FALSE(decodeHex("00ab7fg0", out.data(), out.size()));
}

TEST(VbusWire, DeviceLines) {
    const auto d = parseDeviceLine("DEV vkbd0-app 6C1D 5200 8c 1\r");
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, (DeviceInfo{"vkbd0-app", 0x6C1D, 0x5200, 0x8C, 0x01}));
    // Refused in turn: five and seven words, an empty path from a double space, a 17-bit vendor
    // ID, a non-hex digit, another double space, and the END terminator.
    for (const char* bad : {"DEV p 6c1d 5200 8c", "DEV p 6c1d 5200 8c 1 9", "DEV  6c1d 5200 8c 1",
                            "DEV p 16c1d 5200 8c 1", "DEV p 6c1d 52g0 8c 1", "DEV p 6c1d  5200 8c 1", "END"})
        EXPECT_FALSE(parseDeviceLine(bad).has_value()) << bad;
}

TEST(VbusWire, InputAndOutputLines) {
    std::uint8_t report[kReportSize] = {0xB2, 0xAA, 0x55, 0x03, 0xFC, 0x01, 0x60, 0x60, 0x00};
    const std::string out = outputLine(report);
    // 18 + 48 hex digits make 66, so these reports are 33 bytes, upper case, with a newline.
    EXPECT_EQ(out, "OUT B2AA5503FC01606000" + std::string(48, '0') + "\n");

    std::uint8_t in[kReportSize] = {};
    // "IN " followed by 66 lower-case digits; the last byte lands in index 32.
    const std::string inLine = "IN b1" + std::string(62, '0') + "0f";
    ASSERT_TRUE(parseInputLine(inLine, in));
    EXPECT_EQ(in[0], 0xB1);
    EXPECT_EQ(in[32], 0x0F);
    // Too short, and the right length behind the wrong prefix.
    EXPECT_FALSE(parseInputLine("IN b1", in));
    EXPECT_FALSE(parseInputLine("OUT " + inLine.substr(3), in));
}

TEST(VbusWire, WatchLines) {
    EXPECT_EQ(parseWatchLine("ARRIVE a-boot"), (WatchEvent{WatchEvent::Kind::Arrive, "a-boot"}));
    EXPECT_EQ(parseWatchLine("REMOVE a-app\r"), (WatchEvent{WatchEvent::Kind::Remove, "a-app"}));
    EXPECT_FALSE(parseWatchLine("ARRIVE").has_value());
    EXPECT_FALSE(parseWatchLine("LEAVE a").has_value());
}

TEST(VbusLineBuffer, SplitsLinesAcrossChunks) {
    CLineBuffer b;
    std::string line;
    b.append("IN 01\nIN ", 9);
    ASSERT_TRUE(b.nextLine(line));
    EXPECT_EQ(line, "IN 01");
    EXPECT_FALSE(b.nextLine(line));
    b.append("02\n", 3);
    ASSERT_TRUE(b.nextLine(line));
    EXPECT_EQ(line, "IN 02");
}

TEST(VbusLineBuffer, DiscardDropsQueuedLinesAndTheRestOfAPartialOne) {
    CLineBuffer b;
    std::string line;
    // Two complete lines and the start of a third, which arrives after the discard.
    b.append("IN 01\nIN 02\nIN 0", 16);
    b.discardAll();
    EXPECT_FALSE(b.nextLine(line));
    // "3\n" finishes the cut-off line and is dropped; only "IN 04" comes out.
    b.append("3\nIN 04\n", 8);
    ASSERT_TRUE(b.nextLine(line));
    EXPECT_EQ(line, "IN 04");

    // With nothing unfinished, the next line is kept whole.
    b.append("IN 05\n", 6);
    b.discardAll();
    b.append("IN 06\n", 6);
    ASSERT_TRUE(b.nextLine(line));
    EXPECT_EQ(line, "IN 06");
}

}  // namespace
}  // namespace vbus
