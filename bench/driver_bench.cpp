// The flasher's own share of the time, in process: whole updates against a keyboard that answers
// every request at once without any bus between them (so what is measured is the frames, the
// reports' copies and the update driver), and the image loaders on a file. Prints one line per
// figure: name, value, unit.
//
//   driver_bench update IMAGE RUNS      updates of IMAGE (a raw or HEX file); time per exchange
//   driver_bench load FILE RUNS [DUMP]  loads of FILE; DUMP receives the loaded image
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/flasher_settings.h"
#include "hid/hid_backend.h"
#include "image/firmware_loader.h"
#include "protocol/clock.h"
#include "protocol/frames.h"
#include "cli/run_update.h"

namespace {

using namespace zapload;
using SteadyClock = std::chrono::steady_clock;

// Answers every request at once with a fixed reply that accepts it: a keyboard with nothing to
// do but acknowledge, so that the time left is the host's.
class InstantKeyboard : public HidConnection {
public:
    InstantKeyboard(std::string model, long& exchanges) : model_(std::move(model)), exchanges_(exchanges) {}
    const HidInterfaceInfo& info() const override { return info_; }
    bool reopenForAsyncIo() override { return true; }
    void discardInput() override { pending_ = false; }
    int writeReport(const std::uint8_t* report, unsigned) override {
        std::memset(reply_, 0, sizeof reply_);
        reply_[0] = 0xB1;
        reply_[3] = 0x0C;
        reply_[6] = 0xA3;
        reply_[8] = report[6];
        if (report[6] == kGetVersion) {
            std::memcpy(reply_ + 10, model_.data(), std::min<std::size_t>(model_.size(), 10));
            std::memcpy(reply_ + 22, "1.00", 4);
        } else if (report[6] == kGetProtocol) {
            reply_[10] = 1;  // protocol version 1, options 1, no switch
            reply_[12] = 1;
        }
        pending_ = true;
        ++exchanges_;
        return kIoOk;
    }
    int readReport(std::uint8_t* report, unsigned) override {
        if (!pending_) return kIoTimeout;
        std::memcpy(report, reply_, kReportSize);
        pending_ = false;
        return kIoOk;
    }
private:
    HidInterfaceInfo info_{0x6C1D, 0x5200, 0x0100, 0x8C, 1};
    std::string model_;
    long& exchanges_;
    std::uint8_t reply_[kReportSize] = {};
    bool pending_ = false;
};

class OneKeyboardBus : public HidBackend {
public:
    explicit OneKeyboardBus(std::string model) : model_(std::move(model)) {}
    bool listInterfaces(std::vector<std::string>& paths) override {
        paths.push_back("bench-keyboard");
        return true;
    }
    bool probe(const std::string&) override { return true; }
    std::unique_ptr<HidConnection> open(const std::string&) override {
        return std::make_unique<InstantKeyboard>(model_, exchanges);
    }
    long exchanges = 0;  // over every connection, which the run closes when it ends

private:
    std::string model_;
};

class NoWaitClock : public zapload::Clock {
public:
    std::int64_t nowSeconds() override { return 0; }
    void sleepMs(unsigned) override {}
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int update(const std::string& image, int runs) {
    FirmwareInfo info;
    FirmwareImage probe;
    RecordingConsole quiet;
    if (!loadFirmware(image, info, probe, quiet)) {
        std::fprintf(stderr, "cannot load %s\n", image.c_str());
        return 1;
    }
    // runUpdate loads the image itself: time whole runs and loads alone, and take the one
    // median off the other.
    std::vector<double> runNs, loadNs;
    long exchanges = 0;
    for (int i = 0; i < runs; ++i) {
        FirmwareInfo again;
        FirmwareImage loaded;
        const auto t0 = SteadyClock::now();
        loadFirmware(image, again, loaded, quiet);
        const auto t1 = SteadyClock::now();
        loadNs.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());

        OneKeyboardBus bus(info.modelName);
        NoWaitClock clock;
        RecordingConsole console;
        FlasherSettings settings;
        settings.firmwarePath = image;
        settings.appVendorId = 0x6C1D;
        settings.appProductIds[0] = 0x5200;
        resetRequestSequence();
        const auto t2 = SteadyClock::now();
        const bool ok = runUpdate(settings, bus, console, clock);
        const auto t3 = SteadyClock::now();
        if (!ok) {
            std::fprintf(stderr, "update failed:\n%s\n", console.err.c_str());
            return 1;
        }
        runNs.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count());
        exchanges = bus.exchanges;
    }
    std::printf("update_run %.1f ns\n", median(runNs));
    std::printf("update_load %.1f ns\n", median(loadNs));
    std::printf("host_per_exchange %.1f ns\n", (median(runNs) - median(loadNs)) / static_cast<double>(exchanges));
    std::printf("exchanges %ld count\n", exchanges);
    return 0;
}

int load(const std::string& file, int runs, const char* dump) {
    std::vector<double> ms;
    FirmwareImage image;
    for (int i = 0; i < runs; ++i) {
        FirmwareInfo info;
        RecordingConsole console;
        image = FirmwareImage{};
        const auto t0 = SteadyClock::now();
        const bool ok = loadFirmware(file, info, image, console);
        const auto t1 = SteadyClock::now();
        if (!ok) {
            std::fprintf(stderr, "cannot load %s: %s\n", file.c_str(), console.err.c_str());
            return 1;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::printf("load %.3f ms\n", median(ms));
    std::printf("image_length %u bytes\n", image.imageLength);
    if (dump) {
        std::FILE* f = std::fopen(dump, "wb");
        if (!f || std::fwrite(image.imageData.data(), 1, image.imageLength, f) != image.imageLength) return 1;
        std::fclose(f);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "update") == 0) return update(argv[2], std::atoi(argv[3]));
    if (argc >= 4 && std::strcmp(argv[1], "load") == 0)
        return load(argv[2], std::atoi(argv[3]), argc >= 5 ? argv[4] : nullptr);
    std::fprintf(stderr, "usage: driver_bench update IMAGE RUNS | load FILE RUNS [DUMP]\n");
    return 2;
}
