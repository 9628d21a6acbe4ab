// The version listing (-r): what it prints for devices that answer, odd versions, and none.
#include <gtest/gtest.h>

#include <new>

#include "base/console.h"
#include "cli/list_versions.h"
#include "fake_keyboard.h"
#include "protocol/frames.h"

namespace zapload {
namespace {

using test::FakeKeyboard;
using test::KeyboardConfig;
using test::Report;

// Each test gets a fresh clock, bus and keyboard list, and the request sequence is reset in the
// constructor.
class Listing : public ::testing::Test {
protected:
    Listing() {
        resetRequestSequence();
        settings.appVendorId = 0x6C1D;
        settings.appProductIds[0] = 0x5200;
    }

    // Each FakeKeyboard shares the fixture's bus and clock and is kept in keyboards until the test
    // ends.
    FakeKeyboard& add(const std::string& version, const std::string& path) {
        KeyboardConfig config;
        config.version = version;
        keyboards.push_back(std::make_unique<FakeKeyboard>(bus, clock, config, path));
        return *keyboards.back();
    }

    test::FakeClock clock;
    test::KeyboardBus bus{clock};
    FlasherSettings settings;
    std::vector<std::unique_ptr<FakeKeyboard>> keyboards;
    RecordingConsole console;
};

// The result counts the devices listed. "\r\n" and 0x80 each print as '?', while '~' is printable
// and kept.
TEST_F(Listing, VersionsOutsidePrintableAsciiAreMasked) {
    add("1.00", "first");
    add("\r\nUpdate completed\x80~", "second");
    EXPECT_EQ(listVersions(settings, bus, console), 2);
    EXPECT_EQ(console.err, "Deveice Firmware Version: 1.00\nDeveice Firmware Version: ??Update completed?~\n");
}

TEST_F(Listing, NoAnswerEndsWithALine) {
    // A lose hook that always returns true drops every report, so no device answers and the result
    // is 0.
    add("1.00", "silent").lose = [](const Report&, bool) { return true; };
    EXPECT_EQ(listVersions(settings, bus, console), 0);
    EXPECT_EQ(console.err, "Error: No answer to read firmware version\n");
}

TEST_F(Listing, OutOfMemoryEndsWithALine) {
    add("1.00", "first");
    // The second device throws bad_alloc, so the result is -1 while the first version is already
    // printed.
    add("2.00", "second").fault = [](const Report&, bool, std::vector<Report>&) { throw std::bad_alloc(); };
    // Cut short: the listing counts as failed, whatever it printed before.
    EXPECT_EQ(listVersions(settings, bus, console), -1);
    EXPECT_EQ(console.err, "Deveice Firmware Version: 1.00\nError: Out of memory\n");
}

}  // namespace
}  // namespace zapload
