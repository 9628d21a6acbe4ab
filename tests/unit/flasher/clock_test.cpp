// The update driver's clock against a step of the system time. Every clock_gettime call of this
// program, the standard library's clocks' included, comes through the definition below, which
// moves the wall clock on by g_wallStep seconds.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "protocol/clock.h"

namespace {
std::atomic<long> g_wallStep{0};
}

extern "C" int clock_gettime(clockid_t id, struct timespec* ts) {
    const int result = static_cast<int>(::syscall(SYS_clock_gettime, id, ts));
    if (result == 0 && (id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE)) ts->tv_sec += g_wallStep;
    return result;
}

namespace zapload {
namespace {

TEST(DriverClock, StepOfTheSystemTimeDoesNotMoveIt) {
    // The step must reach the standard library's wall clock, or this test shows nothing.
    const auto wallBefore = std::chrono::system_clock::now();
    g_wallStep = 3600;
    const auto wallAfter = std::chrono::system_clock::now();
    g_wallStep = 0;
    ASSERT_GE(wallAfter - wallBefore, std::chrono::seconds(3600));

    for (long step : {3600L, -3600L}) {
        const std::int64_t before = systemClock().nowSeconds();
        g_wallStep = step;
        const std::int64_t after = systemClock().nowSeconds();
        g_wallStep = 0;
        EXPECT_GE(after - before, 0) << step;
        EXPECT_LE(after - before, 1) << step;
    }
}

}  // namespace
}  // namespace zapload
