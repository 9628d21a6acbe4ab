// HID access on Linux through hidapi's hidraw library.
//
// hidapi gives enumeration (through libudev), opening and bounded reads (poll on the hidraw
// node). Two things it does not give are added here: a bound on writes (bounded_writer.h), and
// the choice of collection, since one hidraw node carries every top-level collection of an
// interface where Windows gives each its own path.
#include <hidapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../hid_backend.h"
#include "../hid_manager.h"
#include "bounded_writer.h"

namespace zapload {

namespace {

using SteadyClock = std::chrono::steady_clock;

class HidapiConnection : public HidConnection {
public:
    HidapiConnection(hid_device* device, const HidInterfaceInfo& info)
        : device_(device),
          info_(info),
          writer_(std::make_unique<BoundedWriter>(
              [device](const std::uint8_t* report) { return hid_write(device, report, kReportSize); })) {}

    ~HidapiConnection() override {
        writer_.reset();  // the device must outlive any write still in flight
        hid_close(device_);
    }

    const HidInterfaceInfo& info() const override { return info_; }

    // hidapi's handle already serves reads with a bounded wait and writes are bounded by the
    // writer thread, so the handle opened first serves from here on.
    bool reopenForAsyncIo() override { return true; }

    void discardInput() override {
        // While an abandoned write is still in flight the device cannot be touched; the next
        // write waits for it and discards then.
        if (!writer_->idle(0)) {
            discardPending_ = true;
            return;
        }
        drain();
    }

    int writeReport(const std::uint8_t* report, unsigned timeoutMs) override {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        if (discardPending_) {
            if (!writer_->idle(timeoutMs)) return kIoTimeout;
            discardPending_ = false;
            drain();
        }
        return writer_->write(report, msUntil(deadline));
    }

    int readReport(std::uint8_t* report, unsigned timeoutMs) override {
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
        if (!writer_->idle(timeoutMs)) return kIoTimeout;
        std::uint8_t received[kMaxReport];
        // hidraw hands over a numbered report with its ID first, as Windows does. The node
        // carries every collection of the interface, so a key press or a media key that comes
        // while a reply is awaited is passed over, within the same deadline.
        int length;
        for (;;) {
            length = hid_read_timeout(device_, received, sizeof received, static_cast<int>(msUntil(deadline)));
            if (length == 0) return kIoTimeout;
            if (length < 0) return kIoFailed;
            if (received[0] == kReplyReportId) break;
            if (SteadyClock::now() >= deadline) return kIoTimeout;
        }
        const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(length), kReportSize);
        std::memcpy(report, received, kept);
        std::memset(report + kept, 0, kReportSize - kept);
        return kIoOk;
    }

private:
    // Room for any report a full-speed device sends, so that a longer one is not split.
    static constexpr std::size_t kMaxReport = 4096;
    static constexpr int kQueuedReports = 64;

    static unsigned msUntil(SteadyClock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        return left > 0 ? static_cast<unsigned>(left) : 0;
    }

    // Bounded by what hidraw queues for one reader, so that a device that keeps sending
    // cannot hold the caller here.
    void drain() {
        std::uint8_t scratch[kMaxReport];
        for (int i = 0; i < kQueuedReports && hid_read_timeout(device_, scratch, sizeof scratch, 0) > 0; ++i) {
        }
    }

    hid_device* device_;
    HidInterfaceInfo info_;
    std::unique_ptr<BoundedWriter> writer_;
    bool discardPending_ = false;
};

class HidapiBackend : public HidBackend {
public:
    HidapiBackend() { hid_init(); }
    ~HidapiBackend() override { hid_exit(); }

    bool listInterfaces(std::vector<std::string>& paths) override {
        // hidapi answers an empty system and a failed enumeration alike (no list), and both
        // leave nothing to add, so the enumeration is taken as having succeeded.
        hid_device_info* all = hid_enumerate(0, 0);
        for (const hid_device_info* d = all; d != nullptr; d = d->next) {
            if (d->path == nullptr) continue;
            // A node with several top-level collections is reported once per collection.
            bool seen = false;
            for (const std::string& p : paths) seen = seen || p == d->path;
            if (!seen) paths.emplace_back(d->path);
        }
        hid_free_enumeration(all);
        return true;
    }

    // The kernel removes a hidraw node when its device goes but keeps the node's number taken
    // while the node is still open, so a listed (open) entry's path never names another device.
    bool probe(const std::string& path) override {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
    }

    std::unique_ptr<HidConnection> open(const std::string& path) override {
        hid_device* device = hid_open_path(path.c_str());
        if (device == nullptr) return nullptr;
        HidInterfaceInfo info;
        if (!describe(device, info)) {
            hid_close(device);
            return nullptr;
        }
        return std::make_unique<HidapiConnection>(device, info);
    }

private:
    // The opened device's IDs and the top-level collection the flasher talks to: the vendor
    // collection when the node carries it among others, else the first one.
    static bool describe(hid_device* device, HidInterfaceInfo& info) {
        const hid_device_info* first = hid_get_device_info(device);
        if (first == nullptr) return false;
        const hid_device_info* chosen = first;
        for (const hid_device_info* d = first; d != nullptr; d = d->next) {
            if (d->usage_page == kVendorUsagePage && d->usage == kVendorUsage) {
                chosen = d;
                break;
            }
        }
        info.vendorId = chosen->vendor_id;
        info.productId = chosen->product_id;
        info.versionNumber = chosen->release_number;
        info.usagePage = chosen->usage_page;
        info.usage = chosen->usage;
        return true;
    }
};

}  // namespace

std::unique_ptr<HidBackend> createHidBackend() { return std::make_unique<HidapiBackend>(); }

}  // namespace zapload
