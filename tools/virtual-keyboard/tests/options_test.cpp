/*
 * Tests of parseOptions, which turns a command line into ServerOptions with one DeviceConfig per
 * keyboard. Options after each --device apply to the newest device only, and the first device
 * exists without --device. The tests pin the default keyboard's IDs and paths, the value formats
 * (hex IDs with or without 0x, page:usage pairs, command numbers in hex, "all") and the refusal of
 * bad input. Every refusal must come with a non-empty error message.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace vkbd {
namespace {

// Any refusal fails the test and prints the reason. The options are returned in whatever state
// parsing left them.
ServerOptions parse(std::vector<std::string> args) {
    ServerOptions o;
    std::string error;
    EXPECT_TRUE(parseOptions(args, o, error)) << error;
    return o;
}

TEST(Options, DefaultsGiveOneKeyboardAsTheWindowProgramExpectsIt) {
    const ServerOptions o = parse({});
    EXPECT_EQ(o.port, 0);
    EXPECT_FALSE(o.uhid);
    ASSERT_EQ(o.devices.size(), 1u);
    const DeviceConfig& d = o.devices[0];
    // The default paths are built from the name vkbd0, and the bootloader's product ID is one
    // above the application's.
    EXPECT_EQ(d.app, (InterfaceInfo{"vkbd0-app", 0x6C1D, 0x5200, 0x8C, 0x01}));
    EXPECT_EQ(d.boot, (InterfaceInfo{"vkbd0-boot", 0x6C1D, 0x5201, 0x8C, 0x01}));
    EXPECT_FALSE(d.switchNeeded);
    EXPECT_EQ(d.protocolVersion, 1);
    EXPECT_FALSE(d.expectedCheck.has_value());
}

TEST(Options, DeviceOptionsApplyToTheLatestDevice) {
    const ServerOptions o =
        parse({"--port", "4321", "--model", "AAA", "--pid=5201", "--extra-collection", "1:6", "--device",
               "--name", "second", "--model", "BBB", "--switch-needed", "--boot-pid", "0x52ff", "--chunk-fail", "3:5",
               "--late-ms", "1500", "--no-marker", "all", "--wrong-echo", "60", "--late-cmd", "61",
               "--layout", "vendor-first", "--type-every", "40", "--uhid"});
    EXPECT_EQ(o.port, 4321);
    EXPECT_TRUE(o.uhid);
    ASSERT_EQ(o.devices.size(), 2u);
    EXPECT_EQ(o.devices[0].model, "AAA");
    EXPECT_FALSE(o.devices[0].switchNeeded);
    ASSERT_EQ(o.devices[0].extras.size(), 1u);
    // Extra interfaces take the application's IDs, whenever those were given.
    EXPECT_EQ(o.devices[0].extras[0], (InterfaceInfo{"vkbd0-col1", 0x6C1D, 0x5201, 0x01, 0x06}));
    const DeviceConfig& b = o.devices[1];
    EXPECT_EQ(b.model, "BBB");
    EXPECT_TRUE(b.switchNeeded);
    EXPECT_EQ(b.app.path, "second-app");
    EXPECT_EQ(b.boot.productId, 0x52FF);
    EXPECT_EQ(b.faults.chunkFailures.at(3), 5u);
    EXPECT_EQ(b.faults.lateMs, 1500u);
    // Naming a command with --late-cmd means only that command's replies are delayed, not every
    // reply.
    EXPECT_FALSE(b.faults.late.any);
    EXPECT_EQ(b.faults.late.command, 0x61);
    EXPECT_TRUE(b.faults.noMarker.any);
    EXPECT_EQ(b.faults.wrongEcho.command, 0x60);
    // A device that sets no layout keeps VendorOnly, and typeEveryMs 0 stands for no typing.
    EXPECT_EQ(o.devices[0].layout, ReportLayout::VendorOnly);
    EXPECT_EQ(o.devices[0].typeEveryMs, 0u);
    EXPECT_EQ(b.layout, ReportLayout::VendorFirst);
    EXPECT_EQ(b.typeEveryMs, 40u);
}

// Without --late-cmd, the late fault matches every command.
TEST(Options, LateWithoutACommandDelaysEveryReply) {
    const ServerOptions o = parse({"--late-ms", "1100"});
    EXPECT_TRUE(o.devices[0].faults.late.matches(0x60));
    EXPECT_TRUE(o.devices[0].faults.late.matches(0x65));
}

TEST(Options, MistakesAreRefusedWithAReason) {
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--model"},
        {"--model", "ELEVENCHARS"},
        {"--version", "123456789012345678901"},
        {"--vid", "10000"},
        {"--vid", "xyz"},
        {"--port", "65536"},
        {"--silent-from-request", "0"},
        {"--chunk-fail", "3"},
        {"--extra-collection", "1-6"},
        {"--path", "has space"},
        {"--switch-needed=1"},
        {"--path", "same", "--device", "--path", "SAME"},
        {"--layout", "keyboard"},
        {"--type-every", "0"},
    };
    for (const auto& args : cases) {
        ServerOptions o;
        std::string error;
        // Only the first argument is printed to identify a failing case. The second case shows
        // that an option missing its value is refused too.
        EXPECT_FALSE(parseOptions(args, o, error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
}

}  // namespace
}  // namespace vkbd
