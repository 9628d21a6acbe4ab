/*
 * Checks the request frames that exchange builds, byte by byte, and how readVersion assembles
 * model and version from one or two reply reports. Each test resets the request sequence and
 * matches one fake device through CHidManager, so the first frame carries sequence 1. Replies come
 * from the device's answer function. With no answer, every exchange still writes its request and
 * then times out, which lets the sequence test run without replies.
 */
#include <gtest/gtest.h>

#include "fake_hid.h"
#include "hid/hid_manager.h"
#include "protocol/frames.h"

namespace zapload {
namespace {

using test::Report;

class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        // Without this the sequence byte would depend on how many exchanges earlier tests made.
        resetRequestSequence();
        settings.appVendorId = 0x6C1D;
        settings.appProductIds[0] = 0x5200;
        device = &bus.add("dev", 0x6C1D, 0x5200);
        manager.refresh();
        ASSERT_EQ(manager.deviceCount, 1u);
        entry = manager.head;
    }

    test::FakeClock clock;
    test::FakeBackend bus{clock};
    FlasherSettings settings;
    CHidManager manager{bus, settings};
    test::FakeDevice* device = nullptr;
    HidDeviceEntry* entry = nullptr;
    std::uint8_t reply[kReplySize];
};

// The rest of the report stays zero, so comparisons also check the padding after the frame.
Report bytes(std::initializer_list<int> head) {
    Report r{};
    std::size_t i = 0;
    for (int b : head) r[i++] = static_cast<std::uint8_t>(b);
    return r;
}

TEST_F(Frames, FirstGetVersionOfTheProcess) {
    const std::uint8_t payload[] = {0x60};
    exchange(*entry, payload, 1, 0, reply);
    ASSERT_EQ(device->received.size(), 1u);
    // Length 3 gives byte 4 0xFF-3 = 0xFC; sequence 1, command 60, then checksum 0x0060, low byte
    // first.
    EXPECT_EQ(device->received[0], bytes({0xB2, 0xAA, 0x55, 0x03, 0xFC, 0x01, 0x60, 0x60, 0x00}));
}

TEST_F(Frames, WriteDataAndVerifyLayout) {
    std::uint8_t write[17] = {0x64};
    // write[16] is 0xF0+16 = 256, truncated to 0. The sum is 0x64 + 0xF1..0xFF = 3820 = 0x0EEC.
    for (int i = 1; i < 17; ++i) write[i] = static_cast<std::uint8_t>(0xF0 + i);
    entry->modelByte = 0x5A;
    exchange(*entry, write, 17, 1, reply);
    const Report& w = device->received.at(0);
    EXPECT_EQ(w[1], 0x5A);
    EXPECT_EQ(w[2], 0x56);
    // 17 payload bytes give length 19 and byte 4 0xFF-19 = 0xEC. The checksum follows the payload
    // at bytes 23 and 24, and everything after it is zero.
    EXPECT_EQ(w[3], 19);
    EXPECT_EQ(w[4], 0xEC);
    unsigned sum = 0;
    for (auto b : write) sum += b;
    EXPECT_EQ(w[23], sum & 0xFF);
    EXPECT_EQ(w[24], sum >> 8);
    for (int i = 25; i < 33; ++i) EXPECT_EQ(w[i], 0) << i;

    const std::uint8_t verify[9] = {0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    exchange(*entry, verify, 9, 0, reply);
    const Report& v = device->received.at(1);
    // 9 payload bytes give length 11, 0xF4 and a checksum at bytes 15 and 16: 0x65 + 8*0xFF =
    // 0x085D.
    EXPECT_EQ(v[3], 11);
    EXPECT_EQ(v[4], 0xF4);
    EXPECT_EQ(v[15], (0x65 + 8 * 0xFF) & 0xFF);
    EXPECT_EQ(v[16], (0x65 + 8 * 0xFF) >> 8);
}

// Sequence 255 is followed by 1, so byte 5 is never 0: index 254 carries 255, and index 255
// carries 1.
TEST_F(Frames, SequenceRunsOneTo255ThenOne) {
    const std::uint8_t payload[] = {0x66};
    for (int i = 0; i < 257; ++i) exchange(*entry, payload, 1, 0, reply);  // silent device: time-outs
    ASSERT_EQ(device->received.size(), 257u);
    EXPECT_EQ(device->received[0][5], 1);
    EXPECT_EQ(device->received[254][5], 255);
    EXPECT_EQ(device->received[255][5], 1);
    EXPECT_EQ(device->received[256][5], 2);
}

TEST_F(Frames, ExchangeResults) {
    const std::uint8_t payload[] = {0x61};
    EXPECT_EQ(exchange(*entry, payload, 1, 0, reply), kIoTimeout);
    device->answer = [](const Report&) { return std::vector<Report>{test::makeReply(0x61, 12, {{10, 2}})}; };
    EXPECT_EQ(exchange(*entry, payload, 1, 0, reply), kIoOk);
    EXPECT_EQ(reply[10], 2);
    // Acceptance checks the echoed command in byte 8, so the same reply is refused for 0x62.
    EXPECT_TRUE(replyAccepted(reply, 0x61));
    EXPECT_FALSE(replyAccepted(reply, 0x62));
    bus.remove("dev");
    // A write to a removed device fails rather than timing out.
    EXPECT_EQ(exchange(*entry, payload, 1, 0, reply), kIoFailed);
}

// A reply whose version field fills all of the first report: bytes 22 to 32 are 'a' to 'k'.
Report withVersion(std::uint8_t lengthByte) {
    Report r = test::makeReply(0x60, lengthByte, {{10, 'K'}});
    for (int i = 22; i < 33; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i - 22);
    return r;
}

// Its continuation: 'l' onwards, more than the version field holds.
Report secondReport() {
    Report r{};
    r[0] = 0xB1;
    // 'l' + (i-1) % 14 cycles through 'l' to 'y'.
    for (int i = 1; i < 33; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('l' + (i - 1) % 14);
    return r;
}

// On time-out or failure the buffers keep "-", so readVersion writes nothing then. In one report,
// bytes 20 and 21 lie between the model and version fields and end up in neither. A ten-letter
// model stops at ten, leaving 'Z' out. With length 26, 11 letters come from the first report and 9
// from the second, and the version stops at 20 letters. Length 25, or a missing second report,
// gives the first 11 letters only.
TEST_F(Frames, ReadVersion) {
    char model[64], version[64];
    const struct {
        const char* name;
        std::vector<Report> replies;
        int result;
        const char* model;
        const char* version;
    } cases[] = {
        {"one report",
         {test::makeReply(0x60, 25, {{10, 'K'}, {11, 'B'}, {20, 'x'}, {21, 'y'}, {22, '1'}, {23, '.'}, {24, '0'}})},
         kIoOk, "KB", "1.0"},
        {"ten-letter model",
         {test::makeReply(0x60, 25, {{10, 'A'}, {11, 'B'}, {12, 'C'}, {13, 'D'}, {14, 'E'}, {15, 'F'}, {16, 'G'},
                                     {17, 'H'}, {18, 'I'}, {19, 'J'}, {20, 'Z'}})},
         kIoOk, "ABCDEFGHIJ", ""},
        {"second report carries the rest", {withVersion(26), secondReport()}, kIoOk, "K", "abcdefghijklmnopqrst"},
        {"length 25 ignores a second report", {withVersion(25), secondReport()}, kIoOk, "K", "abcdefghijk"},
        {"second report missing", {withVersion(40)}, kIoOk, "K", "abcdefghijk"},
        {"no marker", {[] { auto r = test::makeReply(0x60, 25, {{10, 'K'}}); r[6] = 0; return r; }()}, kIoFailed, "-", "-"},
        {"wrong echo", {test::makeReply(0x61, 25, {{10, 'K'}})}, kIoFailed, "-", "-"},
        {"silence", {}, kIoTimeout, "-", "-"},
    };
    for (const auto& c : cases) {
        std::strcpy(model, "-");
        std::strcpy(version, "-");
        // Captures c by reference; the answer is replaced before the next case.
        device->answer = [&](const Report&) { return c.replies; };
        EXPECT_EQ(readVersion(*entry, model, version), c.result) << c.name;
        EXPECT_STREQ(model, c.model) << c.name;
        EXPECT_STREQ(version, c.version) << c.name;
    }
}

}  // namespace
}  // namespace zapload
