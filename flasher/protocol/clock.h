#pragma once

#include <cstdint>

namespace zapload {

// Time as the update driver sees it, so that its waits can be replaced in tests.
class Clock {
public:
    virtual ~Clock() = default;
    // Whole seconds of a monotonic clock: a step of the system time (by hand, or by time
    // synchronisation) must neither stretch nor cut short a bounded wait.
    virtual std::int64_t nowSeconds() = 0;
    virtual void sleepMs(unsigned ms) = 0;
};

Clock& systemClock();

}  // namespace zapload
