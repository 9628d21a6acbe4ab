/*
 * Tests the virtual bus, built from device configs that finishDevices completes, a listener and an
 * optional line log. outputReport only queues its effects. runDue delivers everything due up to a
 * given time, and nextDueMs gives the earliest pending time, or nothing when none is pending. This
 * Recorder keeps only byte 8 of each input report, the echoed command, as a decimal number.
 */
#include "virtual_bus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "options.h"
#include "test_frames.h"

namespace vkbd {
namespace {

using test::control;
using test::writePhase;

struct Recorder : CBusListener {
    std::vector<std::string> events;
    void onInputReport(const std::string& path, const Report& r) override {
        events.push_back("IN " + path + " " + std::to_string(r[8]));
    }
    void onArrive(const InterfaceInfo& iface) override { events.push_back("ARRIVE " + iface.path); }
    void onRemove(const std::string& path) override { events.push_back("REMOVE " + path); }
};

std::vector<DeviceConfig> devices(std::vector<DeviceConfig> list) {
    std::string error;
    EXPECT_TRUE(finishDevices(list, error)) << error;
    return list;
}

std::vector<std::string> paths(const CVirtualBus& bus) {
    std::vector<std::string> out;
    for (const auto& i : bus.interfaces()) out.push_back(i.path);
    return out;
}

// With bootDelayMs at 500, command 0x67 sent at 1000 brings its reply and the app interface's
// removal at 1000, and the boot interface arrives at 1500. The log lines read "time KIND path …".
TEST(VirtualBus, SwitchToBootloaderPlaysOutInTime) {
    DeviceConfig c;
    c.bootDelayMs = 500;
    Recorder rec;
    std::vector<std::string> log;
    CVirtualBus bus(devices({c}), rec, [&](const std::string& line) { log.push_back(line); });
    ASSERT_EQ(paths(bus), (std::vector<std::string>{"vkbd0-app"}));

    bus.outputReport("vkbd0-app", control({0x67}), 1000);
    EXPECT_TRUE(rec.events.empty()) << "effects wait for runDue";
    EXPECT_EQ(bus.nextDueMs(), 1000u);
    bus.runDue(1000);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"IN vkbd0-app 103", "REMOVE vkbd0-app"}));
    EXPECT_TRUE(bus.interfaces().empty());
    EXPECT_FALSE(bus.isPresent("vkbd0-app"));

    EXPECT_EQ(bus.nextDueMs(), 1500u);
    bus.runDue(1499);
    EXPECT_EQ(rec.events.size(), 2u);
    bus.runDue(1500);
    EXPECT_EQ(rec.events.back(), "ARRIVE vkbd0-boot");
    EXPECT_TRUE(bus.isPresent("vkbd0-boot"));
    EXPECT_FALSE(bus.nextDueMs().has_value());

    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "1000 OUT vkbd0-app " + hexReport(control({0x67})));
    EXPECT_EQ(log[1].substr(0, 20), "1000 IN vkbd0-app B1");
    EXPECT_EQ(log[2], "1000 REMOVE vkbd0-app");
    EXPECT_EQ(log[3], "1500 ARRIVE vkbd0-boot");
}

// Command 0x61 sent at 0 is answered at 1200, so the 0x60 reply from time 10 arrives first. Later
// the first chunk write removes the interface, and the pending 0x61 reply from 2000 is never
// delivered, which leaves three events.
TEST(VirtualBus, LateReplyIsDeliveredLaterAndLostIfTheInterfaceLeft) {
    DeviceConfig c;
    c.faults.lateMs = 1200;
    c.faults.late.command = 0x61;
    c.faults.vanishAfterChunks = 0;
    Recorder rec;
    CVirtualBus bus(devices({c}), rec);
    bus.outputReport("vkbd0-app", control({0x61}), 0);
    bus.outputReport("vkbd0-app", control({0x60}), 10);
    bus.runDue(10);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"IN vkbd0-app 96"}));
    bus.runDue(1200);
    EXPECT_EQ(rec.events.back(), "IN vkbd0-app 97");

    bus.outputReport("vkbd0-app", control({0x61}), 2000);
    bus.outputReport("vkbd0-app", writePhase({0x64, 1}), 2001);  // vanishes
    bus.runDue(5000);
    EXPECT_EQ(rec.events.back(), "REMOVE vkbd0-app");
    EXPECT_EQ(rec.events.size(), 3u);
}

// The extra interface becomes vkbd0-col1 and shares device 0's vendor ID. Device B starts with
// only its boot interface. A report to an unknown path produces no event.
TEST(VirtualBus, SeveralDevicesAreSeparate) {
    DeviceConfig a;
    a.model = "A";
    InterfaceInfo kbd;
    kbd.usagePage = 1;
    kbd.usage = 6;
    a.extras.push_back(kbd);
    DeviceConfig b;
    b.model = "B";
    b.startInBootloader = true;
    Recorder rec;
    CVirtualBus bus(devices({a, b}), rec);
    EXPECT_EQ(paths(bus), (std::vector<std::string>{"vkbd0-app", "vkbd0-col1", "vkbd1-boot"}));
    EXPECT_EQ(bus.interfaces()[1].usagePage, 1);
    EXPECT_EQ(bus.interfaces()[1].vendorId, 0x6C1D);
    bus.outputReport("vkbd1-boot", writePhase({0x63}), 0);
    bus.outputReport("vkbd1-boot", writePhase({0x64, 9}), 0);
    bus.outputReport("vkbd0-app", control({0x60}), 0);
    bus.outputReport("nowhere", control({0x60}), 0);
    bus.runDue(0);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"IN vkbd1-boot 99", "IN vkbd1-boot 100", "IN vkbd0-app 96"}));
    EXPECT_EQ(bus.device(1).receivedImage(), (std::vector<std::uint8_t>{9}));
    EXPECT_TRUE(bus.device(0).receivedImage().empty());
}

// Checker reads the file at the moment the 0x66 reply arrives. Finding "abc" there shows the image
// was written before that reply went out.
TEST(VirtualBus, SavesTheReceivedImageBeforeTheReplyLeaves) {
    const std::string file = ::testing::TempDir() + "vkbd_image.bin";
    std::remove(file.c_str());
    DeviceConfig c;
    c.saveImagePath = file;
    struct Checker : Recorder {
        std::string file;
        std::string seenAtFinish;
        void onInputReport(const std::string& path, const Report& r) override {
            if (r[8] == 0x66) {
                std::ifstream in(file, std::ios::binary);
                seenAtFinish.assign(std::istreambuf_iterator<char>(in), {});
            }
            Recorder::onInputReport(path, r);
        }
    } rec;
    rec.file = file;
    CVirtualBus bus(devices({c}), rec);
    bus.outputReport("vkbd0-app", writePhase({0x63}), 0);
    bus.outputReport("vkbd0-app", writePhase({0x64, 'a', 'b', 'c'}), 0);
    bus.outputReport("vkbd0-app", control({0x66}), 0);
    bus.runDue(0);
    EXPECT_EQ(rec.seenAtFinish, "abc");
    std::remove(file.c_str());
}

}  // namespace
}  // namespace vkbd
