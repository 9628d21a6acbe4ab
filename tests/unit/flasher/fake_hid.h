// An in-process HID bus for the flasher's portable logic: devices with IDs and a collection,
// each answering requests through a function the test gives it. Time is simulated: a wait that
// ends without an answer moves the fake clock on by its whole bound.
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hid/hid_backend.h"
#include "protocol/clock.h"

namespace zapload::test {

using Report = std::array<std::uint8_t, kReportSize>;

class FakeClock : public Clock {
public:
    std::int64_t nowSeconds() override { return static_cast<std::int64_t>(ms / 1000); }
    void sleepMs(unsigned n) override { ms += n; }
    std::uint64_t ms = 1'000'000'000;
};

struct FakeDevice {
    std::string path;
    HidInterfaceInfo info;
    bool openable = true;
    bool asyncOpenable = true;
    bool failWrites = false;  // every write fails at once, as on a handle whose device is gone
    int writeAttempts = 0;
    // Answers one request with zero or more input reports; none means silence (a time-out).
    std::function<std::vector<Report>(const Report&)> answer;
    std::vector<Report> received;  // every request written to the device
    int opens = 0;
};

class FakeBackend : public HidBackend {
public:
    explicit FakeBackend(FakeClock& clock) : clock_(clock) {}

    FakeDevice& add(std::string path, std::uint16_t vid, std::uint16_t pid,
                    std::uint16_t usagePage = 0x8C, std::uint16_t usage = 1) {
        auto device = std::make_shared<FakeDevice>();
        device->path = std::move(path);
        device->info = {vid, pid, 0x0100, usagePage, usage};
        present.push_back(device);
        return *device;
    }

    void remove(const std::string& path) {
        std::erase_if(present, [&](const auto& d) { return d->path == path; });
    }

    bool listInterfaces(std::vector<std::string>& paths) override {
        ++enumerations;
        for (const auto& d : present) paths.push_back(d->path);
        for (const auto& extra : extraPaths) paths.push_back(extra);
        return true;
    }

    bool probe(const std::string& path) override { return find(path) != nullptr; }

    std::unique_ptr<HidConnection> open(const std::string& path) override;

    std::shared_ptr<FakeDevice> find(const std::string& path) {
        for (const auto& d : present) {
            if (d->path == path) return d;
        }
        return nullptr;
    }

    std::vector<std::shared_ptr<FakeDevice>> present;
    std::vector<std::string> extraPaths;  // listed, but no device behind them
    int enumerations = 0;
    FakeClock& clock_;
};

class FakeConnection : public HidConnection {
public:
    FakeConnection(FakeBackend& bus, std::shared_ptr<FakeDevice> device)
        : bus_(bus), device_(std::move(device)) {}

    const HidInterfaceInfo& info() const override { return device_->info; }
    bool reopenForAsyncIo() override { return device_->asyncOpenable; }
    void discardInput() override { queue_.clear(); }

    int writeReport(const std::uint8_t* report, unsigned timeoutMs) override {
        ++device_->writeAttempts;
        if (device_->failWrites) return kIoFailed;
        if (!bus_.find(device_->path)) {
            bus_.clock_.sleepMs(timeoutMs);
            return kIoFailed;
        }
        Report r;
        std::memcpy(r.data(), report, kReportSize);
        device_->received.push_back(r);
        if (device_->answer) {
            for (const Report& reply : device_->answer(r)) queue_.push_back(reply);
        }
        return kIoOk;
    }

    int readReport(std::uint8_t* report, unsigned timeoutMs) override {
        if (queue_.empty()) {
            bus_.clock_.sleepMs(timeoutMs);
            return kIoTimeout;
        }
        std::memcpy(report, queue_.front().data(), kReportSize);
        queue_.pop_front();
        return kIoOk;
    }

private:
    FakeBackend& bus_;
    std::shared_ptr<FakeDevice> device_;
    std::deque<Report> queue_;
};

inline std::unique_ptr<HidConnection> FakeBackend::open(const std::string& path) {
    auto device = find(path);
    if (!device || !device->openable) return nullptr;
    ++device->opens;
    return std::make_unique<FakeConnection>(*this, device);
}

// A reply report: marker, echo and fields from byte 9 on.
inline Report makeReply(std::uint8_t command, std::uint8_t lengthByte,
                        std::initializer_list<std::pair<int, std::uint8_t>> fields = {}) {
    Report r{};
    r[0] = 0xB1;
    r[3] = lengthByte;
    r[6] = 0xA3;
    r[8] = command;
    for (auto [index, value] : fields) r[static_cast<std::size_t>(index)] = value;
    return r;
}

}  // namespace zapload::test
