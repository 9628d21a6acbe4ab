// The flasher against a fuzzed keyboard: whole runs of zapload (an update or a version listing)
// on an in-process HID bus whose devices answer every request with what the input says, come
// and go between enumerations, and whose clock moves only when the flasher waits.
//
// Input, read from the front: one byte of settings, one byte for the first enumeration, then
// the device side's decisions in the order the flasher asks for them. Each enumeration takes
// one byte (which interfaces are present and where the list starts); each request takes a
// control byte (bits 0-1: how many reports answer it, 0 to 3; bit 2: give the first report a
// reply's shape, report ID, marker and the request's command echoed; bit 3: the device goes
// away after answering) and 33 bytes per report. When the input runs out the devices fall
// silent and the list stays as it is, so every run comes to an end.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "cli/zapload_main.h"
#include "fake_hid.h"
#include "fuzz_support.h"
#include "protocol/frames.h"

namespace {

using zapload::test::FakeClock;
using zapload::test::FakeDevice;
using zapload::test::Report;

using Bytes = std::vector<std::uint8_t>;

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    void fill(std::uint8_t* out, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out[i] = byte();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The firmware files of the runs, written once; what each must leave on a device.
struct Firmware {
    std::string path;
    Bytes body;  // the bytes the device must end up with
    std::uint32_t crc = 0, check = 0;
    std::uint8_t modelByte = 0xAA;
    std::string model;
};

Bytes infoBlockImage(std::size_t n, const std::string& model, std::uint8_t modelByte) {
    Bytes b = {'A', 'B', 'a', 'b', 'J', 'D', 'F', 'W', 3, 2, modelByte,
               1, static_cast<std::uint8_t>(model.size() + 1)};
    b.insert(b.end(), model.begin(), model.end());
    b.push_back(0);
    b.push_back(0);
    // No two chunks alike, so that a chunk written twice or skipped cannot go unnoticed.
    for (std::size_t i = b.size(); i < n; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    b.resize(n);
    return b;
}

void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

Bytes jdfwContainer(const Bytes& body, int version, const std::string& model,
                    std::uint8_t modelByte, std::uint32_t check) {
    const bool v1 = version == 1;
    Bytes h = {'j', 'f', 'w', static_cast<std::uint8_t>(version), 1,
               static_cast<std::uint8_t>(model.size())};
    h.insert(h.end(), model.begin(), model.end());
    if (!v1) h.insert(h.end(), {3, 1, modelByte});
    h.insert(h.end(), {static_cast<std::uint8_t>(v1 ? 3 : 0xA1), 4});
    put32(h, fuzz::referenceJamCrc(body.data(), body.size()));
    h.insert(h.end(), {static_cast<std::uint8_t>(v1 ? 4 : 0xA2), 4});
    put32(h, check);
    h.insert(h.end(), {static_cast<std::uint8_t>(v1 ? 5 : 0xA3), 4});
    put32(h, static_cast<std::uint32_t>(body.size()));
    const std::uint32_t headerCrc = fuzz::referenceJamCrc(h.data(), h.size());
    h.insert(h.end(), {static_cast<std::uint8_t>(v1 ? 6 : 0xA4), 4});
    put32(h, headerCrc);
    for (auto& b : h) b = static_cast<std::uint8_t>((b << 4) | (b >> 4));
    h.insert(h.end(), body.begin(), body.end());
    return h;
}

std::vector<Firmware> makeFirmware() {
    static fuzz::ScratchFile raw40(".bin"), raw16(".img"), v2(".v2.jfw"), v1(".v1.jfw");
    std::vector<Firmware> all(4);
    auto rawFile = [](fuzz::ScratchFile& file, Bytes body, const std::string& model,
                      std::uint8_t modelByte) {
        Firmware f;
        f.path = file.write(body.data(), body.size());
        f.crc = f.check = fuzz::referenceJamCrc(body.data(), body.size());
        f.modelByte = modelByte;
        f.model = model;
        f.body = std::move(body);
        return f;
    };
    all[0] = rawFile(raw40, infoBlockImage(40, "KORVEL", 0x5A), "KORVEL", 0x5A);
    // No information block: the model is empty and the model byte stays 0xAA.
    Bytes plain(16);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(0x90 + i);
    all[1] = rawFile(raw16, plain, "", 0xAA);
    auto jdfwFile = [](fuzz::ScratchFile& file, int version, std::size_t n, std::uint8_t modelByte) {
        Firmware f;
        for (std::size_t i = 0; i < n; ++i) f.body.push_back(static_cast<std::uint8_t>(i * 11 + 1));
        const Bytes c = jdfwContainer(f.body, version, "KORVEL", modelByte, 0xC0FFEE11);
        f.path = file.write(c.data(), c.size());
        f.crc = fuzz::referenceJamCrc(f.body.data(), f.body.size());
        f.check = 0xC0FFEE11;
        f.modelByte = version == 2 ? modelByte : 0xAA;
        f.model = "KORVEL";
        return f;
    };
    all[2] = jdfwFile(v2, 2, 33, 0x5B);
    all[3] = jdfwFile(v1, 1, 20, 0);
    return all;
}

struct Slot {
    const char* path;
    std::uint16_t vid, pid, usagePage, usage;
};

// Two keyboards, a bootloader, another collection of the keyboard's IDs, and the first
// keyboard's path again in other letter case.
constexpr Slot kSlots[] = {
    {"app0", 0x6C1D, 0x5200, 0x8C, 1}, {"app1", 0x6C1D, 0x5200, 0x8C, 1},
    {"boot", 0x6C1D, 0x5201, 0x8C, 1}, {"col", 0x6C1D, 0x5200, 0x01, 6},
    {"APP0", 0x6C1D, 0x5200, 0x8C, 1},
};
constexpr std::size_t kSlotCount = sizeof kSlots / sizeof kSlots[0];

// What the device side saw, for the checks after the run.
struct SlotRecord {
    bool identified = false;  // its last answered GetVersion named the image's model
    Bytes acknowledged;       // data of the WriteData requests it answered since StartUpdate
    bool verified = false;    // acknowledged the image with its check words
};

class FuzzBus : public zapload::test::FakeBackend {
public:
    FuzzBus(FakeClock& clock, Input& in, const Firmware& fw, bool listing)
        : FakeBackend(clock), in_(in), fw_(fw), listing_(listing) {
        for (std::size_t i = 0; i < kSlotCount; ++i) {
            auto d = std::make_shared<FakeDevice>();
            d->path = kSlots[i].path;
            d->info = {kSlots[i].vid, kSlots[i].pid, 0x0100, kSlots[i].usagePage, kSlots[i].usage};
            d->answer = [this, i](const Report& r) { return answer(i, r); };
            slots_.push_back(d);
        }
        arrange(in_.byte());
    }

    bool listInterfaces(std::vector<std::string>& paths) override {
        if (!in_.empty()) arrange(in_.byte());
        return FakeBackend::listInterfaces(paths);
    }

    // Every frame written is checked, also those to a device that has gone.
    std::unique_ptr<zapload::HidConnection> open(const std::string& path) override {
        auto inner = FakeBackend::open(path);
        if (!inner) return nullptr;
        return std::make_unique<CheckedConnection>(*this, std::move(inner));
    }

    SlotRecord records[kSlotCount];
    int frames = 0;
    // Simulated times of the switch request and of the first request after the bootloader's
    // model check passed.
    std::optional<std::uint64_t> switchMs, checkedMs;

private:
    class CheckedConnection : public zapload::HidConnection {
    public:
        CheckedConnection(FuzzBus& bus, std::unique_ptr<zapload::HidConnection> inner)
            : bus_(bus), inner_(std::move(inner)) {}
        const zapload::HidInterfaceInfo& info() const override { return inner_->info(); }
        bool reopenForAsyncIo() override { return inner_->reopenForAsyncIo(); }
        void discardInput() override { inner_->discardInput(); }
        int writeReport(const std::uint8_t* report, unsigned timeoutMs) override {
            FUZZ_CHECK(timeoutMs == 1000);
            Report r;
            std::memcpy(r.data(), report, r.size());
            bus_.checkFrame(r);
            return inner_->writeReport(report, timeoutMs);
        }
        int readReport(std::uint8_t* report, unsigned timeoutMs) override {
            FUZZ_CHECK(timeoutMs == 1000 || timeoutMs == 500);
            return inner_->readReport(report, timeoutMs);
        }

    private:
        FuzzBus& bus_;
        std::unique_ptr<zapload::HidConnection> inner_;
    };

    // Low five bits: which interfaces are present; the rest: where the list starts.
    void arrange(std::uint8_t b) {
        mask_ = b & 0x1F;
        start_ = (b >> 5) % kSlotCount;
        present.clear();
        for (std::size_t k = 0; k < kSlotCount; ++k) {
            const std::size_t i = (start_ + k) % kSlotCount;
            if (mask_ & (1u << i)) present.push_back(slots_[i]);
        }
    }

    void vanish(std::size_t i) {
        mask_ &= static_cast<std::uint8_t>(~(1u << i));
        std::erase(present, slots_[i]);
    }

    void checkFrame(const Report& r) {
        // Well formed, as a keyboard checks it, with the run's model byte and the next number.
        const std::uint8_t length = r[3];
        FUZZ_CHECK(r[0] == 0xB2);
        FUZZ_CHECK(length >= 3 && length <= 27);
        FUZZ_CHECK(r[4] == 0xFF - length);
        const std::size_t n = length - 2u;
        unsigned sum = 0;
        for (std::size_t k = 0; k < n; ++k) sum += r[6 + k];
        FUZZ_CHECK((sum & 0xFFFFu) == static_cast<unsigned>(r[6 + n] | (r[7 + n] << 8)));
        for (std::size_t k = 8 + n; k < zapload::kReportSize; ++k) FUZZ_CHECK(r[k] == 0);
        const std::uint8_t command = r[6];
        const bool writing = command == zapload::kStartUpdate || command == zapload::kWriteData;
        FUZZ_CHECK(r[2] == (writing ? 0x56 : 0x55));
        FUZZ_CHECK(r[1] == (listing_ ? 0xAA : fw_.modelByte));
        const std::uint8_t expected = static_cast<std::uint8_t>(frames % 255 + 1);
        FUZZ_CHECK(r[5] == expected);
        ++frames;
        if (listing_) FUZZ_CHECK(command == zapload::kGetVersion);
        if (command == zapload::kEnterBootloader && !switchMs) switchMs = clock_.ms;
        if (command == zapload::kGetProtocol && switchMs && !checkedMs) checkedMs = clock_.ms;
    }

    std::vector<Report> answer(std::size_t i, const Report& request) {
        const std::uint8_t control = in_.byte();
        static constexpr int kCounts[] = {0, 1, 2, 3};
        std::vector<Report> replies(static_cast<std::size_t>(kCounts[control & 3]));
        for (Report& r : replies) in_.fill(r.data(), r.size());
        if (!replies.empty() && (control & 4)) {
            replies[0][0] = 0xB1;
            replies[0][6] = zapload::kReplyMarker;
            replies[0][8] = request[6];
        }
        record(i, request, replies);
        if (control & 8) vanish(i);
        return replies;
    }

    void record(std::size_t i, const Report& request, const std::vector<Report>& replies) {
        SlotRecord& rec = records[i];
        const std::uint8_t command = request[6];
        const bool answered = !replies.empty();
        const Report* reply = answered ? &replies[0] : nullptr;
        auto accepted = [&] { return reply && (*reply)[6] == 0xA3 && (*reply)[8] == command; };
        switch (command) {
            case zapload::kGetVersion:
                // A silent device tells nothing new; an answer decides anew.
                if (answered) {
                    const char* model = reinterpret_cast<const char*>(&(*reply)[10]);
                    rec.identified = accepted() && std::string(model, strnlen(model, 10)) == fw_.model;
                }
                break;
            case zapload::kStartUpdate:
                // Never a write to a device that did not report the image's model.
                FUZZ_CHECK(rec.identified);
                if (answered) rec.acknowledged.clear();
                rec.verified = false;
                break;
            case zapload::kWriteData:
                FUZZ_CHECK(rec.identified);
                if (answered) rec.acknowledged.insert(rec.acknowledged.end(), &request[7],
                                                      &request[7] + (request[3] - 3));
                break;
            case zapload::kVerifyImage: {
                FUZZ_CHECK(rec.identified);
                Bytes words;
                put32(words, fw_.crc);
                put32(words, fw_.check);
                FUZZ_CHECK(request[3] == 11 && std::memcmp(&request[7], words.data(), 8) == 0);
                rec.verified = accepted() && (*reply)[10] == 0 && rec.acknowledged == fw_.body;
                break;
            }
            default:
                break;
        }
    }

    Input& in_;
    const Firmware& fw_;
    bool listing_;
    std::vector<std::shared_ptr<FakeDevice>> slots_;
    std::uint8_t mask_ = 0;
    std::size_t start_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<Firmware> firmware = makeFirmware();
    Input in(data, size);
    const std::uint8_t settings = in.byte();
    const bool listing = settings & 1;
    const bool bootIds = !(settings & 2);
    const Firmware& fw = firmware[(settings >> 2) & 3];

    std::vector<std::string> args = {"zapload4", listing ? "-r" : "-f", "-dv", "6c1d", "-dp", "5200"};
    if (!listing) args.insert(args.begin() + 2, fw.path);
    if (bootIds) args.insert(args.end(), {"-bv", "6c1d", "-bp", "5201"});
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());

    FakeClock clock;
    FuzzBus bus(clock, in, fw, listing);
    zapload::RecordingConsole console;
    zapload::resetRequestSequence();
    const int status = zapload::zaploadMain(static_cast<int>(argv.size()), argv.data(), bus,
                                            console, clock);

    const std::string& err = console.err;
    // For looking at a saved input: what the flasher printed.
    static const bool show = std::getenv("ZAPLOAD_FUZZ_SHOW") != nullptr;
    if (show) std::fprintf(stderr, "%s\n[exit status %d]\n", err.c_str(), status);
    FUZZ_CHECK(status == 0 || status == 1);
    if (listing) {
        FUZZ_CHECK((status == 0) == (err.find("Deveice Firmware Version: ") != std::string::npos));
    } else {
        // Where a line begins, as the window reads it: a device's version cannot say it.
        const bool completed = err.starts_with(zapload::kMsgUpdateCompleted) ||
                               err.find(std::string("\n") + zapload::kMsgUpdateCompleted) != std::string::npos;
        FUZZ_CHECK((status == 0) == completed);
        // What a device reports is printed in printable ASCII.
        for (std::size_t at = err.find("Deveice Firmware Version: "); at != std::string::npos;
             at = err.find("Deveice Firmware Version: ", at + 1)) {
            const std::size_t end = err.find('\n', at);
            FUZZ_CHECK(end != std::string::npos);
            FUZZ_CHECK(std::all_of(err.begin() + static_cast<std::ptrdiff_t>(at), err.begin() + static_cast<std::ptrdiff_t>(end),
                                   [](char c) { return c >= 0x20 && c <= 0x7E; }));
        }
        if (completed) {
            // Said only after some device acknowledged exactly this image and its check words.
            FUZZ_CHECK(std::any_of(std::begin(bus.records), std::end(bus.records),
                                   [](const SlotRecord& r) { return r.verified; }));
            FUZZ_CHECK(err.size() >= 17 && err.compare(err.size() - 17, 17, zapload::kMsgUpdateCompleted) == 0);
        }
    }
    // The bootloader wait and the bootloader's model check end 11 s after the switch at the
    // latest (whole seconds of the clock), plus the step that crossed the limit (a poll's
    // pause, then a GetVersion's write, read and second read) and the switch request's own
    // exchange.
    if (bus.switchMs) {
        const std::uint64_t until = bus.checkedMs.value_or(clock.ms);
        FUZZ_CHECK(until - *bus.switchMs <= 11'000 + 500 + 2'500 + 2'000);
    }
    return 0;
}
