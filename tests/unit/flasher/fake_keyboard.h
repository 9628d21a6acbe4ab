// The keyboard's side of the protocol for in-process tests, written here from the frame layout
// rather than with the flasher's own code: parses requests, answers them, keeps what it receives.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "fake_hid.h"

namespace zapload::test {

// Reflected CRC-32 with polynomial 0xEDB88320 and an all-ones start, with no final inversion.
// Empty data gives 0xFFFFFFFF.
inline std::uint32_t referenceJamCrc(const std::vector<std::uint8_t>& data) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : data) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return crc;
}

struct KeyboardConfig {
    std::string model = "KORVEL";
    std::string version = "V1.02.03";
    std::uint16_t protocolVersion = 1;
    std::uint8_t options = 1;
    bool needsSwitch = false;
    std::uint16_t bootloaderProtocol = 1;
    std::string bootloaderModel = "KORVEL";
    std::uint16_t bootVid = 0x6C1D, bootPid = 0x5201;
    unsigned bootloaderDelayMs = 1200;
    // When unset, verify passes only if both words sent equal the CRC of the received data.
    std::optional<std::uint32_t> expectedCheck;  // second verify word; default: the received CRC
    std::uint8_t setProtocolStatus = 0;
    // Applied when the bootloader appears through tick; a keyboard that starts in its bootloader
    // is attached by the constructor instead.
    bool bootloaderBroken = false;  // every write to the bootloader fails at once
    bool startsInBootloader = false;  // plugged in in its bootloader, as a failed update leaves it
    std::string bootPath = "\\\\?\\hid#vid_6c1d&pid_5201#boot";
};

class FakeKeyboard {
public:
    // Exactly one device is put on the bus: the bootloader at bootPath with the boot IDs, or the
    // application at the given path with 6C1D/5200.
    FakeKeyboard(FakeBackend& bus, FakeClock& clock, KeyboardConfig config,
                 std::string path = "\\\\?\\hid#vid_6c1d&pid_5200#app")
        : bus_(bus), clock_(clock), config_(std::move(config)), appPath_(std::move(path)) {
        if (config_.startsInBootloader) {
            bootloader = &attach(config_.bootPath, config_.bootVid, config_.bootPid, true);
        } else {
            attach(appPath_, 0x6C1D, 0x5200, false);
        }
    }

    // Lets a test change or drop any reply: gets the request, the mode, and the planned replies.
    std::function<void(const Report&, bool bootloader, std::vector<Report>&)> fault;
    // Lets a test lose a request before the keyboard sees it: true drops it, unanswered.
    std::function<bool(const Report&, bool bootloader)> lose;

    // received holds the data bytes of 0x64 requests since the last 0x63. requests logs every
    // request handled, including lost and malformed ones, because it is filled before any check.
    std::vector<std::uint8_t> received;
    std::vector<Report> requests;
    std::uint8_t setProtocolMask = 0xEE;
    std::uint32_t verifyCrc = 0, verifyCheck = 0;
    bool finished = false;
    FakeDevice* bootloader = nullptr;  // once it has appeared

    // Called by the test loop's bus before each enumeration: the bootloader shows up late.
    void tick() {
        // The bootloader appears at the first tick at or after the time 0x67 set; the reset makes
        // sure it is attached only once.
        if (switchAt_ && clock_.ms >= *switchAt_) {
            switchAt_.reset();
            bootloader = &attach(config_.bootPath, config_.bootVid, config_.bootPid, true);
            bootloader->failWrites = config_.bootloaderBroken;
        }
    }

private:
    FakeDevice& attach(const std::string& path, std::uint16_t vid, std::uint16_t pid, bool bootloader) {
        FakeDevice& d = bus_.add(path, vid, pid);
        // The answer captures this keyboard, so it must outlive every use of the bus; the mode is
        // fixed per device when it is attached.
        d.answer = [this, bootloader](const Report& r) { return handle(r, bootloader); };
        return d;
    }

    // A malformed or lost request gets no replies, which the connection turns into a time-out. For
    // example, get-version is B2, length 3, FC (0xFF-3), then byte 5, command 60, and checksum 60
    // 00 at bytes 7 and 8: n = 1 payload byte, and the sum is little-endian right after the
    // payload.
    std::vector<Report> handle(const Report& r, bool bootloader) {
        requests.push_back(r);
        std::vector<Report> out;
        if (lose && lose(r, bootloader)) return out;
        const std::uint8_t length = r[3];
        // The largest length, 27, puts the checksum's high byte at index 32.
        if (r[0] != 0xB2 || length < 3 || length > 27 || r[4] != 0xFF - length) return out;
        const std::size_t n = length - 2u;
        unsigned sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += r[6 + i];
        if ((sum & 0xFFFFu) != static_cast<unsigned>(r[6 + n] | (r[7 + n] << 8))) return out;
        const std::uint8_t command = r[6];
        switch (command) {
            // The version is placed at offset 22 of a 65-byte scratch buffer, so its first 11
            // bytes land in a[22..32] and the rest in b[1..]. It is cut to 20 characters and the
            // model to 10; a ten-letter model has no terminating zero.
            case 0x60: {
                Report a = makeReply(0x60, 0x20);
                const std::string& model = bootloader ? config_.bootloaderModel : config_.model;
                std::memcpy(&a[10], model.data(), std::min<std::size_t>(model.size(), 10));
                std::string v = config_.version;
                std::uint8_t whole[65] = {};
                std::memcpy(whole + 22, v.data(), std::min<std::size_t>(v.size(), 20));
                std::memcpy(&a[22], whole + 22, 11);
                Report b{};
                b[0] = 0xB1;
                std::memcpy(&b[1], whole + 33, 32);
                out = {a, b};
                break;
            }
            case 0x61:
                out = {makeReply(0x61, 0x0C,
                                 {{10, static_cast<std::uint8_t>(bootloader ? config_.bootloaderProtocol
                                                                            : config_.protocolVersion)},
                                  {11, 0},
                                  {12, config_.options},
                                  {13, static_cast<std::uint8_t>(!bootloader && config_.needsSwitch)}})};
                break;
            case 0x62:
                // Keeps the first argument byte so tests can check the mask that was sent.
                setProtocolMask = r[7];
                out = {makeReply(0x62, 0x05, {{9, config_.setProtocolStatus}})};
                break;
            case 0x63:
                received.clear();
                out = {makeReply(0x63, 0x04)};
                break;
            case 0x64:
                // Data is the payload without its command byte: length 19 carries 16 bytes from
                // r[7].
                received.insert(received.end(), r.begin() + 7, r.begin() + 7 + (length - 3));
                out = {makeReply(0x64, 0x04)};
                break;
            case 0x65: {
                // Two little-endian words. The top byte is widened before the shift by 24 so a
                // byte of 0x80 or more cannot overflow int.
                verifyCrc = r[7] | r[8] << 8 | r[9] << 16 | static_cast<std::uint32_t>(r[10]) << 24;
                verifyCheck = r[11] | r[12] << 8 | r[13] << 16 | static_cast<std::uint32_t>(r[14]) << 24;
                const std::uint32_t crc = referenceJamCrc(received);
                const bool good = verifyCrc == crc && verifyCheck == config_.expectedCheck.value_or(crc);
                out = {makeReply(0x65, 0x06, {{10, static_cast<std::uint8_t>(good ? 0 : 1)}})};
                break;
            }
            case 0x66:
                finished = true;
                out = {makeReply(0x66, 0x04)};
                break;
            case 0x67:
                // No reply: the application disappears now, and the bootloader comes after
                // bootloaderDelayMs of fake time.
                bus_.remove(appPath_);
                switchAt_ = clock_.ms + config_.bootloaderDelayMs;
                break;
            default:
                break;
        }
        // Runs only on well-formed, unlost requests, and may rewrite or clear the planned replies.
        if (fault) fault(r, bootloader, out);
        return out;
    }

    FakeBackend& bus_;
    FakeClock& clock_;
    KeyboardConfig config_;
    std::string appPath_;
    std::optional<std::uint64_t> switchAt_;
};

// A bus that lets keyboards act before each enumeration.
class KeyboardBus : public FakeBackend {
public:
    explicit KeyboardBus(FakeClock& clock) : FakeBackend(clock) {}
    // beforeList gets the number this enumeration will have, since the base call increments it.
    // Keyboards tick before listing. The clock moves on only afterwards, so a bootloader due
    // during this enumeration shows up in the next one.
    bool listInterfaces(std::vector<std::string>& paths) override {
        if (beforeList) beforeList(enumerations + 1);
        for (FakeKeyboard* k : keyboards) k->tick();
        bool listed = FakeBackend::listInterfaces(paths);
        clock_.sleepMs(enumerationMs);
        return listed;
    }
    std::vector<FakeKeyboard*> keyboards;
    unsigned enumerationMs = 0;  // how long one enumeration takes
    std::function<void(int enumeration)> beforeList;  // counted from 1
};

}  // namespace zapload::test
