/*
 * Drives runUpdate end to end against FakeKeyboards on a KeyboardBus. It checks the console text,
 * the bytes each keyboard received, the verification words it was sent and the FlasherSettings
 * left behind. A Scenario describes the first keyboard, hooks that edit or drop its replies, the
 * firmware file and any extra devices. run builds that setup, writes the file into a per-test
 * TempDir, fills the IDs and calls runUpdate. Because bus and clock live in the fixture, tests
 * that run more than once empty bus.present and bus.keyboards first, and some reset the clock.
 */
#include <gtest/gtest.h>

#include <new>
#include <system_error>

#include "base/console.h"
#include "fake_keyboard.h"
#include "protocol/frames.h"
#include "cli/run_update.h"
#include "test_files.h"

namespace zapload {
namespace {

using test::FakeKeyboard;
using test::KeyboardConfig;
using test::Report;
using Bytes = std::vector<std::uint8_t>;

// Expected first console line for a keyboard with the default KeyboardConfig.
const char kVersionLine[] = "Deveice Firmware Version: V1.02.03\n";
// Progress for a 40-byte image in chunks of 16, 16 and 8: 16/40 is 40%, 32/40 is 80%, then 100%;
// each line but the last ends with a carriage return.
const char kWrite40[] = "Start updating\nWriting firmware data...\nProcess: %40\rProcess: %80\rProcess: %100\n";

// A raw image of n bytes whose information block names the model.
Bytes rawImage(std::size_t n, const std::string& model = "KORVEL") {
    // The header is eight marker bytes, a 1, the model length counting its terminating zero, then
    // the model and that zero; for "KORVEL" that is 17 bytes. The rest is filled with the index
    // times 13 cut to a byte, and resize trims the header itself when n is smaller.
    Bytes b = {'A', 'B', 'a', 'b', 'J', 'D', 'F', 'W', 1, static_cast<std::uint8_t>(model.size() + 1)};
    for (char c : model) b.push_back(static_cast<std::uint8_t>(c));
    b.push_back(0);
    while (b.size() < n) b.push_back(static_cast<std::uint8_t>(b.size() * 13));
    b.resize(n);
    return b;
}

// fault sees each request, a flag the tests name boot, and the replies, which it may edit or
// clear. lose returns true to drop a request unanswered. more adds devices or bus hooks before
// anything is registered.
struct Scenario {
    KeyboardConfig config;
    std::function<void(const Report&, bool, std::vector<Report>&)> fault;
    std::function<bool(const Report&, bool)> lose;
    bool bootIds = true;
    Bytes file = rawImage(40);
    std::string fileName = "fw.bin";
    std::function<void(test::KeyboardBus&, test::FakeClock&, std::vector<std::unique_ptr<FakeKeyboard>>&)> more;
};

// keyboard points at the first entry of all, which owns it, so it stays valid while the Outcome
// lives.
struct Outcome {
    bool completed;
    std::string err;
    FakeKeyboard* keyboard;
    std::vector<std::unique_ptr<FakeKeyboard>> all;
    FlasherSettings settings;
};

class UpdateDriver : public ::testing::Test {
protected:
    // Hooks are set on the first keyboard before more runs, and every keyboard, the first
    // included, is registered on the bus only after that.
    Outcome run(Scenario s) {
        resetRequestSequence();
        Outcome o;
        o.all.push_back(std::make_unique<FakeKeyboard>(bus, clock, s.config));
        o.all.back()->fault = s.fault;
        o.all.back()->lose = s.lose;
        if (s.more) s.more(bus, clock, o.all);
        for (auto& k : o.all) bus.keyboards.push_back(k.get());
        o.keyboard = o.all.front().get();
        o.settings.firmwarePath = dir.write(s.fileName, s.file);
        o.settings.appVendorId = 0x6C1D;
        o.settings.appProductIds[0] = 0x5200;
        // When bootIds is false the bootloader IDs keep the FlasherSettings defaults.
        if (s.bootIds) {
            o.settings.bootVendorId = 0x6C1D;
            o.settings.bootProductId = 0x5201;
        }
        RecordingConsole console;
        o.completed = runUpdate(o.settings, bus, console, clock);
        o.err = console.err;
        return o;
    }

    test::TempDir dir;
    test::FakeClock clock;
    test::KeyboardBus bus{clock};
};

// Searching again from p + 1 means overlapping matches count too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(UpdateDriver, WholeUpdateWithoutSwitch) {
    Outcome o = run({});
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.err, std::string(kVersionLine) + kWrite40 + "Verifying...\nUpdate completed\n");
    EXPECT_EQ(o.keyboard->received, rawImage(40));
    // The device was sent the JamCRC of the whole image, matching the test's reference.
    EXPECT_EQ(o.keyboard->verifyCrc, test::referenceJamCrc(rawImage(40)));
    // For a raw image the second check word is the image CRC itself.
    EXPECT_EQ(o.keyboard->verifyCheck, o.keyboard->verifyCrc);
    EXPECT_EQ(o.keyboard->setProtocolMask, 0);
    EXPECT_TRUE(o.keyboard->finished);
    EXPECT_EQ(o.settings.updateState, UpdateState::Completed);
    // The loaded image stays in the settings after success, unlike after any failure row below.
    EXPECT_EQ(o.settings.image.imageData.size(), 40u);
    // Chunks of 16, 16 and 8 bytes, in write phase 1.
    std::vector<int> lengths;
    for (const Report& r : o.keyboard->requests) {
        if (r[6] == 0x64) {
            // The test takes byte 3 minus 3 as the chunk length.
            lengths.push_back(r[3] - 3);
            EXPECT_EQ(r[2], 0x56);
        }
    }
    EXPECT_EQ(lengths, (std::vector<int>{16, 16, 8}));
}

TEST_F(UpdateDriver, WholeUpdateWithSwitchToBootloader) {
    Scenario s;
    s.config.needsSwitch = true;
    Outcome o = run(s);
    EXPECT_TRUE(o.completed);
    // With a switch the wait polls twice before the bootloader appears, and the bootloader's
    // protocol version is read before writing.
    EXPECT_EQ(o.err, std::string(kVersionLine) + "Swithing to bootloader...\nWaiting bootloader...\nWaiting bootloader...\n"
                         "Bootloader Connected\nGet bootloader protocol version...\n" + kWrite40 +
                         "Verifying...\nUpdate completed\n");
    EXPECT_EQ(o.keyboard->received, rawImage(40));
}

TEST_F(UpdateDriver, FailureRows) {
    // silentOn removes every reply to one command byte; statusOn sets one reply byte to 1 for that
    // command.
    auto silentOn = [](std::uint8_t command) {
        return [command](const Report& r, bool, std::vector<Report>& out) { if (r[6] == command) out.clear(); };
    };
    auto statusOn = [](std::uint8_t command, int index) {
        return [=](const Report& r, bool, std::vector<Report>& out) { if (r[6] == command) out[0][index] = 1; };
    };
    const std::string v = kVersionLine;
    const struct {
        const char* name;
        Scenario scenario;
        std::string err;
    } cases[] = {
        {"invalid file", [] { Scenario s; s.file = {}; return s; }(), "Error: The input file is not a valid firmware file!"},
        {"no device", [] { Scenario s; s.config.model = "x"; s.more = [](auto& bus, auto&, auto&) { bus.present.clear(); }; return s; }(),
         "No specified VID/PID HID device detected!"},
        {"model differs", [] { Scenario s; s.file = rawImage(40, "OTHER"); return s; }(), v + "Device not connected\n"},
        {"GetVersion without marker is no answer",
         [] { Scenario s; s.fault = [](const Report& r, bool, auto& out) { if (r[6] == 0x60) out[0][6] = 0; }; return s; }(),
         "Device not connected\n"},
        {"GetProtocol silent", [&] { Scenario s; s.fault = silentOn(0x61); return s; }(),
         v + "Error: No answer to get protocol version\n"},
        {"unknown protocol version", [] { Scenario s; s.config.protocolVersion = 3; return s; }(),
         v + "Error: Unknown protocol version\n"},
        {"GetProtocol without marker keeps version 0",
         [] { Scenario s; s.fault = [](const Report& r, bool, auto& out) { if (r[6] == 0x61) out[0][6] = 0; }; return s; }(),
         v + "Error: Unknown protocol version\n"},
        {"bootloader speaks protocol 2", [] { Scenario s; s.config.needsSwitch = true; s.config.bootloaderProtocol = 2; return s; }(),
         v + "Swithing to bootloader...\nWaiting bootloader...\nWaiting bootloader...\nBootloader Connected\n"
             "Get bootloader protocol version...\nError: Unknown protocol version\n"},
        {"bootloader model differs", [] { Scenario s; s.config.needsSwitch = true; s.config.bootloaderModel = "BOOT"; return s; }(),
         v + "Swithing to bootloader...\nWaiting bootloader...\nWaiting bootloader...\nBootloader Connected\n"
             "Error: Incorrect bootloader model\n"},
        {"bootloader GetProtocol silent",
         [] { Scenario s; s.config.needsSwitch = true;
              // The boot flag limits the silence to requests the bootloader receives.
              s.fault = [](const Report& r, bool boot, auto& out) { if (boot && r[6] == 0x61) out.clear(); }; return s; }(),
         v + "Swithing to bootloader...\nWaiting bootloader...\nWaiting bootloader...\nBootloader Connected\n"
             "Get bootloader protocol version...\nError: No answer to get bootloader protocol version\n"},
        {"SetProtocol refused", [] { Scenario s; s.config.setProtocolStatus = 1; return s; }(), v + "Error: set procotol failed\n"},
        {"SetProtocol silent", [&] { Scenario s; s.fault = silentOn(0x62); return s; }(), v + "Error: set procotol failed\n"},
        {"StartUpdate silent", [&] { Scenario s; s.fault = silentOn(0x63); return s; }(),
         v + "Start updating\nError: No answer to start updating\n"},
        {"chunk silent six times",
         [] { Scenario s; s.fault = [n = 0](const Report& r, bool, auto& out) mutable {
                  // n counts chunk requests: the first is answered, then the second through
                  // seventh get no reply, so six sends in a row go unanswered and the open %40
                  // line is ended before the error.
                  if (r[6] == 0x64 && ++n > 1 && n <= 7) out.clear(); }; return s; }(),
         v + "Start updating\nWriting firmware data...\nProcess: %40\r\nError: No answer to writing firmware data\n"},
        {"verify refused", [&] { Scenario s; s.fault = statusOn(0x65, 10); return s; }(),
         v + kWrite40 + "Verifying...\nVerify failed\n"},
        {"verify without marker", [] { Scenario s; s.fault = [](const Report& r, bool, auto& out) { if (r[6] == 0x65) out[0][6] = 0; }; return s; }(),
         v + kWrite40 + "Verifying...\nVerify failed\n"},
        {"verify silent", [&] { Scenario s; s.fault = silentOn(0x65); return s; }(), v + kWrite40 + "Verifying...\nVerify failed\n"},
        {"wrong second check word", [] { Scenario s; s.config.expectedCheck = 1; return s; }(), v + kWrite40 + "Verifying...\nVerify failed\n"},
        {"two devices of the model", [] { Scenario s; s.more = [](auto& bus, auto& clock, auto& all) {
             // The second keyboard also answers the version query, so the version line appears
             // twice before the error.
             all.push_back(std::make_unique<FakeKeyboard>(bus, clock, KeyboardConfig{}, "second")); }; return s; }(),
         v + v + "Multiple HID devices detected, please disconnect other HID devices\n"},
    };
    for (const auto& c : cases) {
        // Each row starts from the same clock value and an empty bus, since run only appends.
        clock.ms = 1'000'000'000;
        bus.present.clear();
        bus.keyboards.clear();
        Outcome o = run(c.scenario);
        EXPECT_FALSE(o.completed) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(count(o.err, "Update completed"), 0u) << c.name;
        // A failed run leaves the state Idle and the image buffer empty.
        EXPECT_EQ(o.settings.updateState, UpdateState::Idle) << c.name;
        EXPECT_TRUE(o.settings.image.imageData.empty()) << c.name;
    }
}

TEST_F(UpdateDriver, SecondDeviceOfAnotherModelDoesNotDisturb) {
    Scenario s;
    s.more = [](auto& bus, auto& clock, auto& all) {
        KeyboardConfig other;
        other.model = "MOUSE";
        other.version = "M9";
        all.push_back(std::make_unique<FakeKeyboard>(bus, clock, other, "other"));
    };
    Outcome o = run(s);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.err.substr(0, o.err.find("Writing")),
              std::string(kVersionLine) + "Deveice Firmware Version: M9\nStart updating\n");
    // The other model's keyboard is only queried for its version and receives no data.
    EXPECT_TRUE(o.all[1]->received.empty());
    for (const Report& r : o.all[1]->requests) EXPECT_EQ(r[6], 0x60);  // only asked for its version
}

TEST_F(UpdateDriver, BootloaderTimeouts) {
    // No bootloader IDs: the bootloader is never recognised.
    Scenario noIds;
    noIds.config.needsSwitch = true;
    noIds.bootIds = false;
    Outcome o = run(noIds);
    EXPECT_FALSE(o.completed);
    // Nineteen or more waiting lines come before the time-out line, which is 36 characters long.
    EXPECT_GE(count(o.err, "Waiting bootloader...\n"), 19u);
    EXPECT_EQ(o.err.substr(o.err.size() - 36), "Error: Switch to bootloader timeout\n");
    EXPECT_EQ(count(o.err, "Bootloader Connected"), 0u);

    // A bootloader that shows up after more than 10 s: the time-out wins in that very poll.
    // Enumerations take 800 ms. The clock starts 300 ms before a whole second, so the switch
    // request is sent at +0.5 s and its time is taken at +1.5 s (whole second 1). Poll 8 begins at
    // +11.9 s (second 11, not yet past the limit), finds the bootloader that came at +11.5 s, and
    // its enumeration ends at +12.7 s (second 12: past it).
    Scenario late = noIds;
    late.bootIds = true;
    late.config.bootloaderDelayMs = 11'000;
    bus.enumerationMs = 800;
    clock.ms = 1'000'000'000 - 300;
    bus.present.clear();
    bus.keyboards.clear();
    o = run(late);
    EXPECT_FALSE(o.completed);
    // The last 57 characters are the connected line and the time-out line together.
    EXPECT_EQ(o.err.substr(o.err.size() - 57), "Bootloader Connected\nError: Switch to bootloader timeout\n");

    // A bootloader that never answers GetVersion: asked again only until the limit.
    bus.enumerationMs = 0;
    Scenario mute = noIds;
    mute.bootIds = true;
    // Clears only bootloader replies to 0x60, so the switch still happens and the wait then gets
    // no model answer.
    mute.fault = [](const Report& r, bool boot, std::vector<Report>& out) { if (boot && r[6] == 0x60) out.clear(); };
    // Back to a whole second, with enumerations instant again, so the late case's timing does not
    // carry over.
    clock.ms = 1'000'000'000;
    bus.present.clear();
    bus.keyboards.clear();
    o = run(mute);
    EXPECT_FALSE(o.completed);
    EXPECT_TRUE(o.err.ends_with("Bootloader Connected\nError: No answer to bootloader model check\n")) << o.err;
}

// A second keyboard of the model already in its bootloader, as a failed update leaves one; its
// first request (the version query) goes unanswered.
template <typename Bus, typename Clock, typename All>
void addWaitingBootloader(Bus& bus, Clock& clock, All& all) {
    KeyboardConfig waiting;
    waiting.startsInBootloader = true;
    waiting.bootPath = "waiting-boot";
    all.push_back(std::make_unique<FakeKeyboard>(bus, clock, waiting, "waiting-app"));
    // n++ == 0 is true only for the first request, so only the version query is lost.
    all.back()->lose = [n = 0](const Report&, bool) mutable { return n++ == 0; };
}

TEST_F(UpdateDriver, SwitchedKeyboardIsTheOneWritten) {
    // A second keyboard of the model waits in its bootloader already (as a failed update leaves
    // one) and misses its version query, so the first one is chosen and switched. The second is
    // listed again, before the switched one's bootloader, in every poll of the wait.
    Scenario s;
    s.config.needsSwitch = true;
    s.more = [](auto& bus, auto& clock, auto& all) {
        addWaitingBootloader(bus, clock, all);
    };
    Outcome o = run(s);
    EXPECT_TRUE(o.completed) << o.err;
    EXPECT_EQ(o.keyboard->received, rawImage(40));
    ASSERT_EQ(o.all[1]->requests.size(), 1u);  // its lost version query, nothing after
    // The waiting keyboard was never written, so the switched keyboard's bootloader took the
    // update.
    EXPECT_TRUE(o.all[1]->received.empty());
}

TEST_F(UpdateDriver, BootloaderThatLeftAndCameBackIsAnArrival) {
    // The only bootloader present before the switch is gone in the first poll after it and back
    // in the second: it arrived after the switch, and the wait takes it.
    Scenario s;
    s.config.needsSwitch = true;
    s.config.bootloaderDelayMs = 60'000;  // the switched keyboard's own never shows up
    s.more = [](auto& bus, auto& clock, auto& all) {
        addWaitingBootloader(bus, clock, all);
        // The hook keeps the removed device in its own capture: enumeration 2 takes waiting-boot
        // away and enumeration 3 puts the same device back.
        bus.beforeList = [&bus, away = std::shared_ptr<test::FakeDevice>()](int enumeration) mutable {
            if (enumeration == 2) {
                away = bus.find("waiting-boot");
                bus.remove("waiting-boot");
            } else if (enumeration == 3) {
                bus.present.push_back(away);
            }
        };
    };
    Outcome o = run(s);
    // Clears the hook, which holds a reference to the fixture bus and the removed device, so it
    // runs no more.
    bus.beforeList = nullptr;
    EXPECT_TRUE(o.completed) << o.err;
    // The bootloader that came back belongs to the second keyboard, and it received the image.
    EXPECT_EQ(o.all[1]->received, rawImage(40));
}

TEST_F(UpdateDriver, VersionIsPrintedInPrintableAscii) {
    Scenario s;
    s.config.version = "\nUpdate completed\x7F\x01\xC9";
    s.file = rawImage(40, "OTHER");
    Outcome o = run(s);
    // The newline, DEL, 0x01 and 0xC9 bytes each print as ?. The embedded Update completed text
    // does not complete the run, since the model differs.
    EXPECT_EQ(o.err, "Deveice Firmware Version: ?Update completed???\nDevice not connected\n");
}

TEST_F(UpdateDriver, OutOfResourcesEndsWithALine) {
    // A system_error on the first request yields only the thread line. A bad_alloc at the third
    // chunk comes while a progress line is open, so that line is ended with a newline before the
    // memory error.
    const struct {
        const char* name;
        std::function<void(const Report&, bool, std::vector<Report>&)> fault;
        std::string err;
    } cases[] = {
        {"no thread for the first write",
         [](const Report&, bool, auto&) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
         "Error: Cannot start a thread\n"},
        {"no memory while a progress line is open",
         [n = 0](const Report& r, bool, auto&) mutable { if (r[6] == 0x64 && ++n == 3) throw std::bad_alloc(); },
         std::string(kVersionLine) + "Start updating\nWriting firmware data...\nProcess: %40\rProcess: %80\r\nError: Out of memory\n"},
    };
    for (const auto& c : cases) {
        bus.present.clear();
        bus.keyboards.clear();
        Scenario s;
        s.fault = c.fault;
        Outcome o = run(s);
        EXPECT_FALSE(o.completed) << c.name;
        EXPECT_EQ(o.err, c.err) << c.name;
        EXPECT_EQ(o.settings.updateState, UpdateState::Idle) << c.name;
        EXPECT_TRUE(o.settings.image.imageData.empty()) << c.name;
    }
}

TEST_F(UpdateDriver, FailingBootloaderIsAskedAtAPace) {
    // Writes that fail at once: GetVersion is asked again every 500 ms until the limit, not in a
    // tight loop.
    Scenario s;
    s.config.needsSwitch = true;
    s.config.bootloaderBroken = true;
    Outcome o = run(s);
    EXPECT_FALSE(o.completed);
    EXPECT_TRUE(o.err.ends_with("Bootloader Connected\nError: No answer to bootloader model check\n")) << o.err;
    ASSERT_NE(o.keyboard->bootloader, nullptr);
    // Between 15 and 22 attempts at 500 ms each is about 7.5 to 11 seconds of asking, not a burst.
    EXPECT_GE(o.keyboard->bootloader->writeAttempts, 15);
    EXPECT_LE(o.keyboard->bootloader->writeAttempts, 22);
}

TEST_F(UpdateDriver, ChunkRetriedWithNewSequenceNumbers) {
    Scenario s;
    s.lose = [n = 0](const Report& r, bool) mutable {
        return r[6] == 0x64 && ++n <= 5;  // the first chunk is lost five times
    };
    Outcome o = run(s);
    EXPECT_TRUE(o.completed);
    EXPECT_EQ(o.keyboard->received, rawImage(40));
    std::vector<int> seq;
    // The test reads byte 5 as the sequence number; every retry carries the next one.
    for (const Report& r : o.keyboard->requests) if (r[6] == 0x64) seq.push_back(r[5]);
    // At least six chunk requests: the five lost ones plus the one that got through.
    ASSERT_GE(seq.size(), 6u);
    for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(seq[i], seq[i - 1] + 1);
}

TEST_F(UpdateDriver, ProgressLines) {
    // A 5-byte image is too short for an information block: it names no model, and only a device
    // reporting an empty model takes it.
    const struct {
        std::size_t size;
        std::string model;
        std::string firstProgress;
        std::size_t lines;
    } cases[] = {{16, "KORVEL", "Process: %100\n", 1}, {5, "", "Process: %100\n", 1}, {3200, "KORVEL", "Process: %1\r", 100}};
    // 3200 bytes make 200 chunks of 16, each 0.5%. The first rounds to 0 and prints nothing, and
    // the second prints %1 with a carriage return. That gives 100 lines in all, one per whole
    // percent.
    for (const auto& c : cases) {
        Scenario s;
        s.file = rawImage(c.size);
        s.config.model = c.model;
        bus.present.clear();
        bus.keyboards.clear();
        Outcome o = run(s);
        ASSERT_TRUE(o.completed) << c.size;
        auto p = o.err.find("Process");
        EXPECT_EQ(o.err.substr(p, c.firstProgress.size()), c.firstProgress) << c.size;
        EXPECT_EQ(count(o.err, "Process: %"), c.lines) << c.size;
        EXPECT_EQ(count(o.err, "Process: %0"), 0u);
        // Every size, including one too short for a header, arrives intact.
        EXPECT_EQ(o.keyboard->received, rawImage(c.size));
    }
}

TEST_F(UpdateDriver, ProtocolOptionsNegotiation) {
    // A container asks for option 1; a raw image asks for none.
    auto container = [] {
        Bytes body = rawImage(40);
        // The container header is marker bytes, two 1s, the model length 6 and the model, then
        // fields of a tag, length 4 and a little-endian 32-bit value.
        Bytes d = {'j', 'f', 'w', 1, 1, 6, 'K', 'O', 'R', 'V', 'E', 'L'};
        auto put = [&](std::uint8_t tag, std::uint32_t v) {
            d.insert(d.end(), {tag, 4, std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
        };
        // Tag 3 holds the body's JamCRC, tag 4 the check word the device expects, tag 5 the body
        // length and tag 6 the JamCRC of the header up to there.
        put(3, test::referenceJamCrc(body));
        put(4, 0x12345678);
        put(5, 40);
        put(6, test::referenceJamCrc(d));
        // Every header byte has its two nibbles swapped before the plain body is appended.
        for (auto& b : d) b = static_cast<std::uint8_t>((b >> 4) | (b << 4));
        d.insert(d.end(), body.begin(), body.end());
        return d;
    }();
    const struct {
        bool jdfw;
        std::uint8_t options;
        bool completed;
        int mask;
    } cases[] = {{false, 3, true, 0}, {true, 3, true, 1}, {true, 1, true, 1}, {true, 2, false, -1}};
    for (const auto& c : cases) {
        Scenario s;
        s.config.options = c.options;
        s.config.expectedCheck = 0x12345678;
        if (c.jdfw) {
            s.file = container;
            s.fileName = "fw.jfw";
        } else {
            // A raw image carries no tag 4 word, so the device is given no expected check.
            s.config.expectedCheck.reset();
        }
        bus.present.clear();
        bus.keyboards.clear();
        Outcome o = run(s);
        EXPECT_EQ(o.completed, c.completed) << c.jdfw << int(c.options);
        if (c.mask >= 0) {
            EXPECT_EQ(o.keyboard->setProtocolMask, c.mask);
            EXPECT_EQ(o.keyboard->verifyCheck, c.jdfw ? 0x12345678u : o.keyboard->verifyCrc);
        } else {
            EXPECT_EQ(o.err, std::string(kVersionLine) + "Error: Protocol version mismatch\n");
        }
    }
}

}  // namespace
}  // namespace zapload
