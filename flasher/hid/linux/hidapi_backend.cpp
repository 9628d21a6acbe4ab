// HID access on Linux through hidapi's hidraw library.
//
// hidapi gives enumeration (through libudev), opening and bounded reads (poll on the hidraw
// node). Two things it does not give are added here:
// - a bound on writes: hid_write blocks until the kernel has sent the report, which for a USB
//   device that does not take it lasts the kernel's own time-out (seconds), so writes run on a
//   worker thread that the caller stops waiting for after its bound;
// - the choice of collection: one hidraw node carries every top-level collection of an
//   interface, where Windows gives each its own path.
#include <hidapi.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../hid_backend.h"
#include "../hid_manager.h"

namespace zapload {

namespace {

using Clock = std::chrono::steady_clock;

// Runs hid_write on a thread of its own so that the caller can stop waiting for it; at most
// one write is in flight. hidapi's calls on one device are not safe against each other (each
// resets the device's error text), so no other call may touch the device while a write runs:
// callers check idle() first.
class BoundedWriter {
public:
    explicit BoundedWriter(hid_device* device) : device_(device) {}

    ~BoundedWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        // A write still in flight ends within the kernel's own time-out.
        if (worker_.joinable()) worker_.join();
    }

    int write(const std::uint8_t* report, unsigned timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(mutex_);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        // A write abandoned by an earlier call must end before the next one starts.
        if (!changed_.wait_until(lock, deadline, [this] { return !busy_; })) return kIoTimeout;
        std::memcpy(report_, report, kReportSize);
        busy_ = true;
        changed_.notify_all();
        if (!changed_.wait_until(lock, deadline, [this] { return !busy_; })) return kIoTimeout;
        return written_ == static_cast<int>(kReportSize) ? kIoOk : kIoFailed;
    }

    // True when no write is in flight, waiting at most timeoutMs for the one that is.
    bool idle(unsigned timeoutMs) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_ || stopping_; });
            if (!busy_) return;
            std::uint8_t report[kReportSize];
            std::memcpy(report, report_, kReportSize);
            lock.unlock();
            const int written = hid_write(device_, report, kReportSize);
            lock.lock();
            written_ = written;
            busy_ = false;
            changed_.notify_all();
        }
    }

    hid_device* device_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
    bool busy_ = false;
    bool stopping_ = false;
    int written_ = 0;
    std::uint8_t report_[kReportSize] = {};
};

class HidapiConnection : public HidConnection {
public:
    HidapiConnection(hid_device* device, const HidInterfaceInfo& info)
        : device_(device), info_(info), writer_(std::make_unique<BoundedWriter>(device)) {}

    ~HidapiConnection() override {
        writer_.reset();  // the device must outlive any write still in flight
        hid_close(device_);
    }

    const HidInterfaceInfo& info() const override { return info_; }

    // hidapi's handle already serves reads with a bounded wait and writes are bounded by the
    // writer thread, so the handle opened first serves from here on.
    bool reopenForAsyncIo() override { return true; }

    void discardInput() override {
        // With a write still in flight the queue cannot be touched; the next write waits for it.
        if (!writer_->idle(0)) return;
        std::uint8_t scratch[kMaxReport];
        while (hid_read_timeout(device_, scratch, sizeof scratch, 0) > 0) {
        }
    }

    int writeReport(const std::uint8_t* report, unsigned timeoutMs) override {
        return writer_->write(report, timeoutMs);
    }

    int readReport(std::uint8_t* report, unsigned timeoutMs) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        if (!writer_->idle(timeoutMs)) return kIoTimeout;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::uint8_t received[kMaxReport];
        // hidraw hands over a numbered report with its ID first, as Windows does.
        const int length =
            hid_read_timeout(device_, received, sizeof received, static_cast<int>(std::max<long long>(0, left.count())));
        if (length == 0) return kIoTimeout;
        if (length < 0) return kIoFailed;
        const std::size_t kept = std::min<std::size_t>(static_cast<std::size_t>(length), kReportSize);
        std::memcpy(report, received, kept);
        std::memset(report + kept, 0, kReportSize - kept);
        return kIoOk;
    }

private:
    // Room for any report a full-speed device sends, so that a longer one is not split.
    static constexpr std::size_t kMaxReport = 4096;

    hid_device* device_;
    HidInterfaceInfo info_;
    std::unique_ptr<BoundedWriter> writer_;
};

class HidapiBackend : public HidBackend {
public:
    HidapiBackend() { hid_init(); }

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
