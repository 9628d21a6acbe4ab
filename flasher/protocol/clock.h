#pragma once

#include <cstdint>

namespace zapload {

// Time as the update driver sees it, so that its waits can be replaced in tests.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowSeconds() = 0;  // whole seconds of the system clock
    virtual void sleepMs(unsigned ms) = 0;
};

Clock& systemClock();

}  // namespace zapload
