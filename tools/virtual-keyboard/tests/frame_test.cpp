/*
 * Unit tests of the frame layer: the byte layout that parseRequest accepts and the errors it gives
 * for each damaged field, the 16-bit payload checksum, crc32Jam, and the layout buildReply
 * produces. A request report starts with ID 0xB2 and holds the model byte, phase, length, length
 * complement and sequence, then the payload and a two-byte checksum. Replies start with 0xB1 and
 * mirror the model byte, phase and sequence. test::control and test::writePhase are checked
 * against a literal frame, so the other tests can trust them.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <string>

#include "test_frames.h"

namespace vkbd {
namespace {

TEST(Frame, ParsesTheFirstGetVersionRequestOfAProcess) {
    // Length 3 counts the one payload byte plus the two checksum bytes. 0xFC is 0xFF minus 3, and
    // the checksum of the payload 0x60 is stored as 60 00.
    const Report r = {0xB2, 0xAA, 0x55, 0x03, 0xFC, 0x01, 0x60, 0x60, 0x00};  // then 24 zero bytes
    Request req;
    ASSERT_EQ(parseRequest(r, req), FrameError::None);
    EXPECT_EQ(req.modelByte, 0xAA);
    EXPECT_EQ(req.phase, 0x55);
    EXPECT_EQ(req.sequence, 1);
    EXPECT_EQ(req.payload, (std::vector<std::uint8_t>{0x60}));
    EXPECT_EQ(req.command(), command::GetVersion);
    EXPECT_TRUE(req.params().empty());
}

TEST(Frame, HelperLaysOutTheSameBytesAsTheLiteralExample) {
    const Report expected = {0xB2, 0xAA, 0x55, 0x03, 0xFC, 0x01, 0x60, 0x60, 0x00};
    EXPECT_EQ(test::control({0x60}), expected);
}

TEST(Frame, ParsesAFullWriteDataFrame) {
    std::vector<std::uint8_t> payload{0x64};
    for (int i = 0; i < 16; ++i) payload.push_back(static_cast<std::uint8_t>(0xF0 + i));
    // Sequence 7. The length is 19, which is 17 payload bytes plus 2 checksum bytes, and the
    // complement is 0xFF-19 = 0xEC. The checksum lands at 6+17 = 23.
    const Report r = test::writePhase(payload, 7);
    ASSERT_EQ(r[3], 19);
    ASSERT_EQ(r[4], 0xEC);
    // 0x64 + sum(0xF0..0xFF) = 0x64 + 0xF78 = 0xFDC, in bytes 23 and 24.
    ASSERT_EQ(r[23], 0xDC);
    ASSERT_EQ(r[24], 0x0F);
    Request req;
    ASSERT_EQ(parseRequest(r, req), FrameError::None);
    EXPECT_EQ(req.params().size(), 16u);
    EXPECT_EQ(req.params()[15], 0xFF);
}

TEST(Frame, ChecksumDropsCarriesOutOfSixteenBits) {
    const std::vector<std::uint8_t> bytes(300, 0xFF);  // 300 * 255 = 76500 = 0x12AD4
    EXPECT_EQ(payloadChecksum(bytes), 0x2AD4);
}

TEST(Frame, RejectsDamagedFrames) {
    struct Case {
        const char* what;
        int byte;
        std::uint8_t value;
        FrameError expected;
    };
    const Case cases[] = {
        {"report ID", 0, 0xB1, FrameError::ReportId},
        {"length without payload", 3, 2, FrameError::Length},
        {"length beyond the report", 3, 28, FrameError::Length},
        {"complement", 4, 0xFD, FrameError::Complement},
        {"checksum low byte", 7, 0x61, FrameError::Checksum},
        {"checksum high byte", 8, 0x01, FrameError::Checksum},
        {"payload changed under its checksum", 6, 0x61, FrameError::Checksum},
    };
    for (const Case& c : cases) {
        Report r = test::control({0x60});
        r[c.byte] = c.value;
        Request req;
        EXPECT_EQ(parseRequest(r, req), c.expected) << c.what;
    }
}

TEST(Frame, AcceptsTheLongestPayload) {
    // 25 payload bytes fill the report exactly: 6 header bytes, 25 payload bytes and 2 checksum
    // bytes make 33.
    const Report r = test::control(std::vector<std::uint8_t>(25, 0x11));
    Request req;
    ASSERT_EQ(parseRequest(r, req), FrameError::None);
    EXPECT_EQ(req.payload.size(), 25u);
}

TEST(Frame, Crc32JamMatchesItsCheckValue) {
    const std::string text = "123456789";
    EXPECT_EQ(crc32Jam({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}), 0x340BC6D9u);
    // An empty input gives all ones, as the register starts at all ones and no final inversion is
    // applied.
    EXPECT_EQ(crc32Jam({}), 0xFFFFFFFFu);
}

TEST(Frame, ShortReplyMirrorsTheRequestAndFitsOneReport) {
    Request req;
    ASSERT_EQ(parseRequest(test::requestFrame(0x5A, 0x56, 0x42, {0x63}), req), FrameError::None);
    // The reply carries model 0x5A, phase 0x56 and sequence 0x42 back at bytes 1, 2 and 5. Its
    // length of 6 counts the marker, byte 7, the echo, one field and the checksum.
    const auto reports = buildReply(req, ReplyContent{kReplyMarker, 0x63, {0x00}});
    ASSERT_EQ(reports.size(), 1u);
    const Report expected = {0xB1, 0x5A, 0x56, 0x06, 0xF9, 0x42, 0xA3, 0x00, 0x63, 0x00, 0x06, 0x01};
    EXPECT_EQ(reports[0], expected);
}

TEST(Frame, LongReplyContinuesInASecondReport) {
    Request req;
    ASSERT_EQ(parseRequest(test::control({0x60}), req), FrameError::None);
    std::vector<std::uint8_t> fields(33);
    for (std::size_t i = 0; i < fields.size(); ++i) fields[i] = static_cast<std::uint8_t>(i + 1);
    // The payload is 36 bytes: marker, byte 7, echo and 33 fields starting at byte 9. So field 24
    // falls on byte 32 and field 25 opens the second report.
    const auto reports = buildReply(req, ReplyContent{kReplyMarker, 0x60, fields});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0][3], 38);  // payload 36 + checksum 2
    EXPECT_EQ(reports[0][9], 1);
    EXPECT_EQ(reports[0][32], 24);  // reply byte 32 is field 24
    EXPECT_EQ(reports[1][0], 0xB1);
    EXPECT_EQ(reports[1][1], 25);   // reply byte 33
    EXPECT_EQ(reports[1][9], 33);   // reply byte 41, the last field
    unsigned sum = 0xA3 + 0x60;
    for (std::uint8_t f : fields) sum += f;
    EXPECT_EQ(reports[1][10], sum & 0xFF);  // reply byte 42
    EXPECT_EQ(reports[1][11], sum >> 8);    // reply byte 43
    EXPECT_EQ(reports[1][12], 0);
}

}  // namespace
}  // namespace vkbd
