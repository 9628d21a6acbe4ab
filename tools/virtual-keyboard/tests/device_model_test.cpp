/*
 * Unit tests that drive one CDeviceModel directly, with no bus or transport. Each test builds a
 * DeviceConfig, wraps it in a Harness and sends frames made by the test_frames helpers. It then
 * inspects the returned effects, meaning replies, removals, arrivals and image saves, or the
 * model's state. expectValidReply checks the reply framing that every answer shares, and the tests
 * cover commands 0x60 to 0x67, the update sequence and the configured faults.
 */
#include "device_model.h"

#include <gtest/gtest.h>

#include <string>

#include "options.h"
#include "test_frames.h"

namespace vkbd {
namespace {

using test::control;
using test::le32;
using test::writePhase;

// The harness reads each interface path from the finished config, so every test config passes
// through finishDevices first. A refusal shows up as a test failure, but the config is returned
// all the same.
DeviceConfig withPaths(DeviceConfig c) {
    std::vector<DeviceConfig> one{std::move(c)};
    std::string error;
    EXPECT_TRUE(finishDevices(one, error)) << error;
    return one[0];
}

struct Harness {
    CDeviceModel model;
    explicit Harness(DeviceConfig c = {}) : model(withPaths(std::move(c))) {}

    const std::string& appPath() const { return model.config().app.path; }
    const std::string& bootPath() const { return model.config().boot.path; }
    // A request has to go to the interface the current mode answers on. Every mode other than
    // Bootloader, Gone included, uses the application path.
    const std::string& activePath() const {
        return model.mode() == CDeviceModel::Mode::Bootloader ? bootPath() : appPath();
    }
    std::vector<Effect> send(const Report& r) { return model.onOutputReport(activePath(), r); }

    // The input reports of one request, with their common delay.
    std::vector<Report> replies(const Report& r, std::uint32_t* delay = nullptr) {
        std::vector<Report> out;
        for (const Effect& e : send(r)) {
            if (e.kind != Effect::Kind::Input) continue;
            if (delay) *delay = e.delayMs;
            out.push_back(e.report);
        }
        return out;
    }
    Report only(const Report& r) {
        auto rs = replies(r);
        EXPECT_EQ(rs.size(), 1u);
        // With no reply this returns an all-zero report, so the checks that follow fail on their
        // values instead of indexing an empty vector.
        return rs.empty() ? Report{} : rs[0];
    }
    // Sends the start frame 0x63 and then 0x64 frames of at most 16 image bytes each, so 37 bytes
    // go as 16, 16 and 5. Each frame must get exactly one reply.
    void startAndWrite(const std::vector<std::uint8_t>& image) {
        only(writePhase({0x63}));
        for (std::size_t at = 0; at < image.size(); at += 16) {
            std::vector<std::uint8_t> payload{0x64};
            for (std::size_t i = at; i < image.size() && i < at + 16; ++i) payload.push_back(image[i]);
            only(writePhase(payload));
        }
    }
};

std::string text(const Report& r, int from, int width) {
    std::string s;
    // Stops at the first zero byte or after width bytes, so a field that fills its whole width has
    // no terminator.
    for (int i = from; i < from + width && r[i] != 0; ++i) s.push_back(static_cast<char>(r[i]));
    return s;
}

// A reply longer than one report continues in a second one. Byte 33 of the joined 65-byte reply is
// the second report's byte 1, because its report ID is skipped.
void expectValidReply(const std::vector<Report>& reports, std::uint8_t echo) {
    ASSERT_FALSE(reports.empty());
    std::array<std::uint8_t, 65> all{};
    std::copy(reports[0].begin(), reports[0].end(), all.begin());
    if (reports.size() > 1) std::copy(reports[1].begin() + 1, reports[1].end(), all.begin() + 33);
    EXPECT_EQ(all[0], 0xB1);
    EXPECT_EQ(all[6], 0xA3);
    EXPECT_EQ(all[8], echo);
    const int length = all[3];
    // Byte 4 holds the complement of the length, and the checksum is the sum of length-2 bytes
    // from byte 6, stored low byte first. For the reply B1 5A 56 06 F9 42 A3 00 63 00, the bytes
    // A3+00+63+00 sum to 0x106, which gives 06 01.
    EXPECT_EQ(all[4], 0xFF - length);
    unsigned sum = 0;
    for (int i = 6; i < 6 + length - 2; ++i) sum += all[i];
    EXPECT_EQ(all[6 + length - 2], sum & 0xFF);
    EXPECT_EQ(all[6 + length - 1], (sum >> 8) & 0xFF);
    EXPECT_EQ(reports.size(), length > 25 ? 2u : 1u);
}

std::vector<std::uint8_t> sampleImage(std::size_t n) {
    std::vector<std::uint8_t> image(n);
    // Byte i holds (i*7+3) mod 256, so a chunk that went to the wrong offset would change the
    // received image.
    for (std::size_t i = 0; i < n; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return image;
}

// The verify command 0x65 is followed by two 32-bit words, each little-endian.
std::vector<std::uint8_t> verifyPayload(std::uint32_t first, std::uint32_t second) {
    std::vector<std::uint8_t> p{0x65};
    for (auto b : le32(first)) p.push_back(b);
    for (auto b : le32(second)) p.push_back(b);
    return p;
}

// control({0x60}) carries model byte 0xAA and sequence 1, and the reply must carry both back. The
// model name sits at bytes 10 to 19 and the version at bytes 22 to 41.
TEST(DeviceModel, GetVersionWithAShortVersionFitsOneReport) {
    DeviceConfig c;
    c.model = "KORVEL";
    c.version = "V1.2";
    Harness h(c);
    const auto reports = h.replies(control({0x60}));
    expectValidReply(reports, 0x60);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_LE(reports[0][3], 25);
    EXPECT_EQ(reports[0][1], 0xAA);  // the request's model byte, mirrored
    EXPECT_EQ(reports[0][5], 1);     // and its sequence number
    EXPECT_EQ(text(reports[0], 10, 10), "KORVEL");
    EXPECT_EQ(text(reports[0], 22, 20), "V1.2");
}

TEST(DeviceModel, GetVersionReplyLengthAndReportCountFollowTheVersion) {
    struct Case {
        std::string version;
        bool forceLong;
        std::size_t reports;
    };
    // A six-character version still fits one report but seven need two. longVersionReply forces
    // two reports even for "1.0".
    const Case cases[] = {
        {"", false, 1}, {"123456", false, 1}, {"1234567", false, 2},
        {"12345678901234567890", false, 2}, {"1.0", true, 2},
    };
    for (const Case& k : cases) {
        DeviceConfig c;
        c.model = "ABCDEFGHIJ";  // ten characters: no terminator inside the field
        c.version = k.version;
        c.longVersionReply = k.forceLong;
        Harness h(c);
        const auto reports = h.replies(control({0x60}));
        SCOPED_TRACE(k.version);
        expectValidReply(reports, 0x60);
        ASSERT_EQ(reports.size(), k.reports);
        std::array<std::uint8_t, 65> all{};
        std::copy(reports[0].begin(), reports[0].end(), all.begin());
        if (reports.size() > 1) std::copy(reports[1].begin() + 1, reports[1].end(), all.begin() + 33);
        EXPECT_EQ(std::string(all.begin() + 10, all.begin() + 20), "ABCDEFGHIJ");
        // The two bytes between the model field and the version field stay zero.
        EXPECT_EQ(all[20], 0);
        EXPECT_EQ(all[21], 0);
        std::string version;
        for (int i = 22; i < 42 && all[i] != 0; ++i) version.push_back(static_cast<char>(all[i]));
        EXPECT_EQ(version, k.version);
    }
}

// Protocol version 0x0102 comes back little-endian at bytes 10 and 11. The options follow at byte
// 12 and the switch flag at byte 13, after status 0 at byte 9.
TEST(DeviceModel, GetProtocolReportsVersionOptionsAndSwitchFlag) {
    DeviceConfig c;
    c.protocolVersion = 0x0102;
    c.protocolOptions = 0x03;
    c.switchNeeded = true;
    Harness h(c);
    const Report r = h.only(control({0x61}));
    expectValidReply({r}, 0x61);
    EXPECT_GT(r[3], 9);
    EXPECT_EQ(r[9], 0);
    EXPECT_EQ(r[10], 0x02);
    EXPECT_EQ(r[11], 0x01);
    EXPECT_EQ(r[12], 0x03);
    EXPECT_EQ(r[13], 1);
}

TEST(DeviceModel, SetProtocolAcceptsOfferedOptionsOnly) {
    struct Case {
        std::uint8_t offered;
        std::uint8_t asked;
        bool refuseFault;
        std::uint8_t status;
    };
    // Asking for option 1 when 1 or 3 is offered, or for nothing when 3 is offered, gets status 0.
    // Asking for 1 when only 2 is offered gets status 1, and so does the refuse fault even when
    // the request is valid.
    const Case cases[] = {{1, 1, false, 0}, {3, 0, false, 0}, {2, 1, false, 1}, {1, 1, true, 1}};
    for (const Case& k : cases) {
        DeviceConfig c;
        c.protocolOptions = k.offered;
        c.faults.refuseSetProtocol = k.refuseFault;
        Harness h(c);
        const Report r = h.only(control({0x62, k.asked}));
        expectValidReply({r}, 0x62);
        EXPECT_EQ(r[9], k.status) << int(k.offered) << " " << int(k.asked);
    }
}

// The verify status sits at byte 10. A check passes only if the first word equals the CRC of the
// received image, and the second word equals expectedCheck when that is set, or otherwise equals
// the first word.
TEST(DeviceModel, VerifyAcknowledgesOnlyTheCrcOfWhatItReceived) {
    const auto image = sampleImage(37);  // two full chunks and a short one
    const std::uint32_t crc = crc32Jam(image);
    struct Case {
        const char* what;
        std::optional<std::uint32_t> expected;
        bool refuse;
        std::uint32_t first, second;
        std::uint8_t status;
    };
    const Case cases[] = {
        {"both words equal the CRC", std::nullopt, false, crc, crc, 0},
        {"first word wrong", std::nullopt, false, crc ^ 1, crc ^ 1, 1},
        {"second word differs from the first", std::nullopt, false, crc, crc ^ 1, 1},
        {"second word as configured", 0x12345678u, false, crc, 0x12345678u, 0},
        {"second word not as configured", 0x12345678u, false, crc, crc, 1},
        {"refused by fault", std::nullopt, true, crc, crc, 1},
    };
    for (const Case& k : cases) {
        DeviceConfig c;
        c.expectedCheck = k.expected;
        c.faults.refuseVerify = k.refuse;
        Harness h(c);
        h.startAndWrite(image);
        EXPECT_EQ(h.model.receivedImage(), image);
        const Report r = h.only(control(verifyPayload(k.first, k.second)));
        expectValidReply({r}, 0x65);
        EXPECT_EQ(r[10], k.status) << k.what;
    }
}

// A second start 0x63 clears the 20 bytes already received, so only the 5 new bytes remain.
TEST(DeviceModel, StartUpdateForgetsTheEarlierImage) {
    Harness h;
    h.startAndWrite(sampleImage(20));
    h.startAndWrite(sampleImage(5));
    EXPECT_EQ(h.model.receivedImage(), sampleImage(5));
}

// Flipping checksum byte 7 gives no effects at all and leaves the request count at zero. An intact
// request sent afterwards is still answered normally.
TEST(DeviceModel, DamagedFramesGetNoReplyAndDoNotCount) {
    Harness h;
    Report bad = control({0x60});
    bad[7] ^= 0xFF;
    EXPECT_TRUE(h.send(bad).empty());
    EXPECT_EQ(h.model.lastFrameError(), FrameError::Checksum);
    EXPECT_EQ(h.model.requestCount(), 0u);
    EXPECT_EQ(h.replies(control({0x60})).size(), 1u);
}

// An unknown command is still answered and echoed, with status 0xFF at byte 9.
TEST(DeviceModel, UnknownCommandIsAnsweredWithStatusFF) {
    Harness h;
    const Report r = h.only(control({0x70}));
    expectValidReply({r}, 0x70);
    EXPECT_EQ(r[9], 0xFF);
}

// With switchNeeded set, 0x67 first replies, then removes the application interface and each extra
// at once. The bootloader interface arrives only after bootDelayMs, which is 700 here.
TEST(DeviceModel, EnterBootloaderRemovesTheApplicationThenTheBootloaderArrives) {
    DeviceConfig c;
    c.model = "KB1";
    c.switchNeeded = true;
    c.bootDelayMs = 700;
    c.bootProtocolVersion = 1;
    c.bootVersion = "BL9";
    InterfaceInfo extra;
    extra.usagePage = 1;
    extra.usage = 6;
    c.extras.push_back(extra);
    c.boot.vendorId = 0x1234;
    c.boot.productId = 0x5678;
    Harness h(c);
    // The application interface plus the one extra collection.
    ASSERT_EQ(h.model.initialInterfaces().size(), 2u);

    const auto effects = h.send(control({0x67}));
    ASSERT_EQ(effects.size(), 4u);
    EXPECT_EQ(effects[0].kind, Effect::Kind::Input);
    EXPECT_EQ(effects[0].report[8], 0x67);
    EXPECT_EQ(effects[1].kind, Effect::Kind::Remove);
    EXPECT_EQ(effects[1].iface.path, h.appPath());
    EXPECT_EQ(effects[2].kind, Effect::Kind::Remove);
    EXPECT_EQ(effects[2].iface.path, h.model.config().extras[0].path);
    EXPECT_EQ(effects[3].kind, Effect::Kind::Arrive);
    EXPECT_EQ(effects[3].delayMs, 700u);
    EXPECT_EQ(effects[3].iface, h.model.config().boot);
    EXPECT_EQ(effects[3].iface.vendorId, 0x1234);

    // The old interface is deaf now; the bootloader answers with its own values.
    EXPECT_TRUE(h.model.onOutputReport(h.appPath(), control({0x60})).empty());
    const auto version = h.replies(control({0x60}));
    ASSERT_EQ(version.size(), 1u);
    EXPECT_EQ(text(version[0], 10, 10), "KB1");
    EXPECT_EQ(text(version[0], 22, 20), "BL9");
    // The bootloader reports bootProtocolVersion 1 at byte 10 and clears the switch flag at byte
    // 13.
    const Report proto = h.only(control({0x61}));
    EXPECT_EQ(proto[10], 1);
    EXPECT_EQ(proto[13], 0);
}

// After a verified image, finish 0x66 first saves the image, then replies, removes the bootloader
// and has the application arrive after restartDelayMs. The application then reports newVersion.
TEST(DeviceModel, VerifiedFinishRestartsIntoTheApplicationWithItsNewVersion) {
    DeviceConfig c;
    c.startInBootloader = true;
    c.restartDelayMs = 300;
    c.newVersion = "2.00";
    Harness h(c);
    const auto image = sampleImage(16);
    h.startAndWrite(image);
    ASSERT_EQ(h.only(control(verifyPayload(crc32Jam(image), crc32Jam(image))))[10], 0);

    const auto effects = h.send(control({0x66}));
    std::vector<Effect::Kind> kinds;
    for (const Effect& e : effects) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<Effect::Kind>{Effect::Kind::SaveImage, Effect::Kind::Input, Effect::Kind::Remove,
                                                Effect::Kind::Arrive}));
    EXPECT_EQ(effects[2].iface.path, h.bootPath());
    EXPECT_EQ(effects[3].iface.path, h.appPath());
    EXPECT_EQ(effects[3].delayMs, 300u);
    EXPECT_EQ(text(h.only(control({0x60})), 22, 20), "2.00");
}

// Four bytes were written but never verified, so finish removes nothing and the model stays in
// Application mode.
TEST(DeviceModel, FinishWithoutAVerifiedImageStaysPut) {
    Harness h;
    h.startAndWrite(sampleImage(4));
    const auto effects = h.send(control({0x66}));
    for (const Effect& e : effects) EXPECT_NE(e.kind, Effect::Kind::Remove);
    EXPECT_EQ(h.model.mode(), CDeviceModel::Mode::Application);
}

// silentFromCommand silences the named command and every request after it, whatever its command.
// silentFromRequest counts requests from 1, so with 3 the first two are answered and the rest are
// not.
TEST(DeviceModel, SilenceFromACommandOrARequestNumberOn) {
    {
        DeviceConfig c;
        c.faults.silentFromCommand = 0x62;
        Harness h(c);
        EXPECT_EQ(h.replies(control({0x61})).size(), 1u);
        EXPECT_TRUE(h.replies(control({0x62, 0})).empty());
        EXPECT_TRUE(h.replies(control({0x60})).empty());
    }
    {
        DeviceConfig c;
        c.faults.silentFromRequest = 3;
        Harness h(c);
        EXPECT_EQ(h.replies(control({0x60})).size(), 1u);
        EXPECT_EQ(h.replies(control({0x61})).size(), 1u);
        EXPECT_TRUE(h.replies(control({0x61})).empty());
        EXPECT_TRUE(h.replies(control({0x60})).empty());
    }
}

TEST(DeviceModel, LateRepliesCarryTheirDelay) {
    DeviceConfig c;
    c.faults.lateMs = 1500;
    c.faults.late.command = 0x61;
    Harness h(c);
    // Starting at 99 shows that a reply on time really reports a delay of 0, rather than leaving
    // the value untouched.
    std::uint32_t delay = 99;
    ASSERT_EQ(h.replies(control({0x60}), &delay).size(), 1u);
    EXPECT_EQ(delay, 0u);
    ASSERT_EQ(h.replies(control({0x61}), &delay).size(), 1u);
    EXPECT_EQ(delay, 1500u);
}

// noMarker on 0x61 clears marker byte 6 in that reply only. wrongEcho on 0x60 makes that reply
// echo 0x61 instead, while the marker stays 0xA3.
TEST(DeviceModel, MarkerAndEchoFaults) {
    DeviceConfig c;
    c.faults.noMarker.command = 0x61;
    c.faults.wrongEcho.command = 0x60;
    Harness h(c);
    const Report version = h.only(control({0x60}));
    EXPECT_EQ(version[6], 0xA3);
    EXPECT_EQ(version[8], 0x61);
    const Report proto = h.only(control({0x61}));
    EXPECT_EQ(proto[6], 0x00);
    EXPECT_EQ(proto[8], 0x61);
}

TEST(DeviceModel, AChunkFailsTheConfiguredNumberOfTimes) {
    DeviceConfig c;
    // Chunk indices start at 0, so index 1 is the second 0x64 frame, the one that carries byte 3.
    c.faults.chunkFailures[1] = 5;
    Harness h(c);
    h.only(writePhase({0x63}));
    h.only(writePhase({0x64, 1, 2}));
    // A failed attempt gets no reply and stores nothing. The sixth try is accepted, so the image
    // is exactly 1, 2, 3, 4.
    for (int attempt = 0; attempt < 5; ++attempt) EXPECT_TRUE(h.replies(writePhase({0x64, 3})).empty()) << attempt;
    h.only(writePhase({0x64, 3}));
    h.only(writePhase({0x64, 4}));
    EXPECT_EQ(h.model.receivedImage(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// With vanishAfterChunks 2, the third chunk gets no reply, removes both the application and its
// extra, and is itself not kept. Afterwards the model answers nothing.
TEST(DeviceModel, VanishesWhenChunkKArrives) {
    DeviceConfig c;
    c.faults.vanishAfterChunks = 2;
    InterfaceInfo extra;
    extra.usagePage = 1;
    extra.usage = 2;
    c.extras.push_back(extra);
    Harness h(c);
    h.only(writePhase({0x63}));
    h.only(writePhase({0x64, 1}));
    h.only(writePhase({0x64, 2}));
    const std::string app = h.appPath();
    const auto effects = h.send(writePhase({0x64, 3}));
    int removed = 0;
    for (const Effect& e : effects) {
        EXPECT_NE(e.kind, Effect::Kind::Input);
        removed += e.kind == Effect::Kind::Remove;
    }
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(h.model.mode(), CDeviceModel::Mode::Gone);
    EXPECT_TRUE(h.model.onOutputReport(app, control({0x60})).empty());
    EXPECT_EQ(h.model.receivedImage(), (std::vector<std::uint8_t>{1, 2}));
}

TEST(DeviceModel, ExtraCollectionsNeverAnswer) {
    DeviceConfig c;
    InterfaceInfo extra;
    extra.usagePage = 1;
    extra.usage = 6;
    c.extras.push_back(extra);
    Harness h(c);
    EXPECT_TRUE(h.model.onOutputReport(h.model.config().extras[0].path, control({0x60})).empty());
}

}  // namespace
}  // namespace vkbd
