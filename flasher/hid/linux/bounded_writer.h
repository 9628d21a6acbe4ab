// A blocking report write with a bound on how long its caller waits.
//
// hid_write blocks until the kernel has sent the report, which for a USB device that does not
// take it lasts the kernel's own time-out (seconds). The write therefore runs on a thread of
// its own, and the caller stops waiting after its bound, as an overlapped write is abandoned on
// Windows. At most one write is in flight: the next one first waits for it, within its own bound.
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

    // kIoOk when the whole report was written within timeoutMs, kIoTimeout when the wait ran
    // out (the write goes on and its result is dropped), kIoFailed when it was refused.
    int write(const std::uint8_t* report, unsigned timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock lock(mutex_);
        if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
        if (!changed_.wait_until(lock, deadline, [this] { return !busy_; })) return kIoTimeout;
        std::memcpy(report_, report, kReportSize);
        busy_ = true;
        changed_.notify_all();
        if (!changed_.wait_until(lock, deadline, [this] { return !busy_; })) return kIoTimeout;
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
    int written_ = 0;
    std::uint8_t report_[kReportSize] = {};
};

}  // namespace zapload
