// The bounded wait for a flasher run that is no longer followed, on a simulated clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "flasher_wait.h"

namespace updater {
namespace {

// Serves both as a moment that never arrives and, in Case, as the sign that the wait must not end
// the run.
constexpr std::uint32_t kNever = UINT32_MAX;

// A flasher that ends, writes and is stopped at given moments of a simulated clock.
class ScriptedRun : public FlasherRun {
public:
    std::uint32_t endsAtMs = kNever;
    std::uint32_t stopAtMs = kNever;
    std::vector<std::uint32_t> outputAtMs;  // moments at which it writes something

    std::uint32_t nowMs = 0;
    std::uint32_t endedByUsAtMs = kNever;
    // Stays at 0 or 1; a waitForEnd call after end() fails the test.
    int endCalls = 0;

    // Advances the clock to whichever comes first within the wait: the run's end, then a stop,
    // else the full wait. An end at or before the stop wins a tie, and an end already past leaves
    // nowMs unchanged.
    FlasherState waitForEnd(std::uint32_t ms) override {
        EXPECT_EQ(endCalls, 0) << "waited again after ending the run";
        const std::uint32_t deadline = nowMs + ms;
        if (endsAtMs <= deadline && endsAtMs <= stopAtMs) {
            nowMs = std::max(nowMs, endsAtMs);
            return FlasherState::Ended;
        }
        if (stopAtMs <= deadline) {
            nowMs = stopAtMs;
            return FlasherState::Stopped;
        }
        nowMs = deadline;
        return FlasherState::Running;
    }

    // Reports whether anything was written up to nowMs and drops those moments, so each write is
    // seen by one call only.
    bool takeOutput() override {
        const auto written = [this](std::uint32_t at) { return at <= nowMs; };
        const bool any = std::any_of(outputAtMs.begin(), outputAtMs.end(), written);
        outputAtMs.erase(std::remove_if(outputAtMs.begin(), outputAtMs.end(), written),
                         outputAtMs.end());
        return any;
    }

    // Records the clock so the cases can check when the wait gave up on the run.
    void end() override {
        ++endCalls;
        endedByUsAtMs = nowMs;
    }
};

// Moments stepMs, 2·stepMs and so on up to untilMs inclusive; every(15000, 60000) gives 15000,
// 30000, 45000 and 60000.
std::vector<std::uint32_t> every(std::uint32_t stepMs, std::uint32_t untilMs) {
    std::vector<std::uint32_t> moments;
    for (std::uint32_t at = stepMs; at <= untilMs; at += stepMs) {
        moments.push_back(at);
    }
    return moments;
}

struct Case {
    const char* name;
    std::uint32_t endsAtMs;
    std::uint32_t stopAtMs;
    std::vector<std::uint32_t> outputAtMs;
    FlasherWaitEnd expected;
    std::uint32_t endedByUsAtMs;  // kNever: the run must not be ended by the wait
};

TEST(FlasherWait, EndsOnlyRunsThatFallSilentOrOutlastEveryHealthyRun) {
    const FlasherWaitTiming timing;  // 20 s of silence, 10 minutes in all, polls of 200 ms
    // With 20 s of silence allowed, the run writing each second until 30000 is ended at 50000,
    // twenty seconds after its last write; the one that never falls silent is ended at the 600000
    // ms total; a run silent for 19900 ms ends on its own first.
    const Case cases[] = {
        {"ends on its own", 5000, kNever, {}, FlasherWaitEnd::Ended, kNever},
        {"already ended", 0, kNever, {}, FlasherWaitEnd::Ended, kNever},
        {"silent from the start", kNever, kNever, {}, FlasherWaitEnd::EndedByUs, 20000},
        {"silent just short of the limit, then ends", 19900, kNever, {}, FlasherWaitEnd::Ended,
         kNever},
        {"talks every 15 s for a minute, then ends", 61000, kNever, every(15000, 60000),
         FlasherWaitEnd::Ended, kNever},
        {"talks for 30 s, then hangs", kNever, kNever, every(1000, 30000),
         FlasherWaitEnd::EndedByUs, 50000},
        {"talks forever", kNever, kNever, every(1000, 700000), FlasherWaitEnd::EndedByUs,
         600000},
        {"program closes while it hangs", kNever, 3000, {}, FlasherWaitEnd::Stopped, kNever},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new run per case, its clock starting at 0.
        ScriptedRun run;
        run.endsAtMs = c.endsAtMs;
        run.stopAtMs = c.stopAtMs;
        run.outputAtMs = c.outputAtMs;
        EXPECT_EQ(waitForFlasher(run, timing), c.expected);
        EXPECT_EQ(run.endCalls, c.endedByUsAtMs == kNever ? 0 : 1);
        EXPECT_EQ(run.endedByUsAtMs, c.endedByUsAtMs);
    }
}

}  // namespace
}  // namespace updater
