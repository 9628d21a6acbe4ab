// The bounded report write of the Linux backend, over a write function that blocks until the
// test lets each call end: a write abandoned at its bound must never be followed by another one
// that could reach the device after it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "hid/linux/bounded_writer.h"

namespace zapload {
namespace {

// Each write blocks until the test hands it its result (bytes written, or -1).
struct HeldWrites {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<int> results;
    std::vector<std::uint8_t> sent;  // byte 1 of every report that reached the write function
    bool open = false;              // from now on every write ends at once, written whole

    int write(const std::uint8_t* report) {
        std::unique_lock lock(mutex);
        sent.push_back(report[1]);
        changed.wait(lock, [&] { return open || !results.empty(); });
        if (results.empty()) return static_cast<int>(kReportSize);
        const int result = results.front();
        results.pop_front();
        return result;
    }
    void end(int result) {
        std::lock_guard lock(mutex);
        results.push_back(result);
        changed.notify_all();
    }
    void openUp() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    std::vector<std::uint8_t> reports() {
        std::lock_guard lock(mutex);
        return sent;
    }
};

class Writer : public ::testing::Test {
protected:
    ~Writer() override {
        held->openUp();  // lets a write the writer still waits for end, so that it can stop
        writer.reset();
    }

    int write(std::uint8_t mark, unsigned timeoutMs) {
        std::uint8_t report[kReportSize] = {0xB2, mark};
        return writer->write(report, timeoutMs);
    }

    // Waits until the write function holds as many reports as expected (it starts on the
    // writer's own thread).
    void awaitSent(std::size_t count) {
        for (int i = 0; i < 2000 && held->reports().size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(held->reports().size(), count);
    }

    std::shared_ptr<HeldWrites> held = std::make_shared<HeldWrites>();
    std::unique_ptr<BoundedWriter> writer = std::make_unique<BoundedWriter>(
        [h = held](const std::uint8_t* report) { return h->write(report); });
};

TEST_F(Writer, WriteEndedWithinItsBound) {
    held->end(static_cast<int>(kReportSize));
    EXPECT_EQ(write(1, 5000), kIoOk);
    held->end(-1);
    EXPECT_EQ(write(2, 5000), kIoFailed);
    EXPECT_EQ(held->reports(), (std::vector<std::uint8_t>{1, 2}));
}

TEST_F(Writer, NothingFollowsAnAbandonedWriteThatReachedTheDevice) {
    EXPECT_EQ(write(1, 50), kIoTimeout);
    awaitSent(1);
    // Still in flight: the next write waits its bound for it, then gives up unsent.
    EXPECT_EQ(write(2, 50), kIoTimeout);
    // It reaches the device after all: nothing may follow it, not now and not later.
    held->end(static_cast<int>(kReportSize));
    EXPECT_EQ(write(3, 1000), kIoFailed);
    EXPECT_EQ(write(4, 1000), kIoFailed);
    EXPECT_EQ(held->reports(), (std::vector<std::uint8_t>{1}));
}

TEST_F(Writer, AbandonedWriteThatFailedIsWaitedForThenFollowed) {
    EXPECT_EQ(write(1, 50), kIoTimeout);
    awaitSent(1);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        held->end(-1);  // it never reached the device
        held->end(static_cast<int>(kReportSize));
    });
    EXPECT_EQ(write(2, 5000), kIoOk);
    later.join();
    EXPECT_EQ(held->reports(), (std::vector<std::uint8_t>{1, 2}));
}

}  // namespace
}  // namespace zapload
