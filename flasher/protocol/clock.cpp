/*
 * Implements Clock with the standard steady clock and a thread sleep; systemClock hands out one
 * function-local static instance that every caller shares.
 */
#include "clock.h"

#include <chrono>
#include <thread>

namespace zapload {

namespace {

class SystemClock : public Clock {
public:
    std::int64_t nowSeconds() override {
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepMs(unsigned ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace zapload
