// A blocking report write with a bound on how long its caller waits.
//
// hid_write blocks until the kernel has sent the report, which for a USB device that does not
// take it lasts the kernel's own time-out (seconds). The write therefore runs on a thread of
// its own, and the caller stops waiting after its bound, as an overlapped write is abandoned on
// Windows. At most one write is in flight: the next one first waits for it, within its own bound.
//
// An abandoned write may still reach the device after its caller gave up on it, and the caller
// then sends its request again; for a WriteData frame, which carries no address, that would
// store the chunk twice. So no write ever follows an abandoned one that is still going, and
// none follows one that turned out to have reached the device: the writer refuses every later
// write, and the caller's exchange fails.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "../hid_backend.h"

namespace zapload {

class BoundedWriter {
public:
    // writeFn writes one kReportSize-byte report and returns the number of bytes written, or a
    // negative number on failure.
    explicit BoundedWriter(std::function<int(const std::uint8_t*)> writeFn) : writeFn_(std::move(writeFn)) {}

    // A write still in flight is waited for: it ends within the kernel's own time-out.
    ~BoundedWriter() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (worker_.joinable()) worker_.join();
    }

    BoundedWriter(const BoundedWriter&) = delete;
    BoundedWriter& operator=(const BoundedWriter&) = delete;

    // kIoOk when the whole report was written within timeoutMs; kIoTimeout when the wait ran
    // out, for this write (which goes on, abandoned) or for an abandoned one still going (this
    // one is not sent); kIoFailed when the write was refused, or is not sent because an
    // abandoned write reached the device.
    int write(const std::uint8_t* report, unsigned timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(mutex_);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        if (!changed_.wait_until(lock, deadline, [this] { return !busy_; })) return kIoTimeout;
        if (abandoned_) {
            abandoned_ = false;
            // Any byte written counts: the device may have taken the report.
            if (written_ > 0) refused_ = true;
        }
        if (refused_) return kIoFailed;
        std::memcpy(report_, report, kReportSize);
        busy_ = true;
        changed_.notify_all();
        if (!changed_.wait_until(lock, deadline, [this] { return !busy_; })) {
            abandoned_ = true;
            return kIoTimeout;
        }
        return written_ == static_cast<int>(kReportSize) ? kIoOk : kIoFailed;
    }

    // True when no write is in flight, waiting at most timeoutMs for the one that is. Other
    // calls on the device must not overlap a write (hidapi's calls on one device are not safe
    // against each other), so they ask this first.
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
            const int written = writeFn_(report);
            lock.lock();
            written_ = written;
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::function<int(const std::uint8_t*)> writeFn_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread worker_;
    bool busy_ = false;
    bool stopping_ = false;
    bool abandoned_ = false;  // the last write's caller stopped waiting for it
    bool refused_ = false;    // an abandoned write reached the device: nothing more is sent
    int written_ = 0;
    std::uint8_t report_[kReportSize] = {};
};

}  // namespace zapload
