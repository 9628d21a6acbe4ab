// The read loop's waits, pauses and time-out allowance, on a simulated clock.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "flasher_output.h"
#include "read_loop.h"

namespace updater {
namespace {

// A pipe whose chunks arrive at given moments of a simulated clock.
class ScriptedPipe : public ChunkSource, public LoopClock {
public:
    struct Arrival {
        std::uint32_t atMs;
        std::string bytes;
    };

    // Chunks in arrival order; each completed wait takes the front one.
    std::deque<Arrival> arrivals;
    std::uint32_t nowMs = 0;
    // Every timeout passed to waitForRead, in order, telling the long first wait from the short
    // ones.
    std::vector<std::uint32_t> waits;
    std::vector<std::uint32_t> pauses;
    int readsStarted = 0;
    int readsCancelled = 0;
    // True from startRead until a chunk completes the read or cancelRead drops it; a second
    // startRead while true fails the test.
    bool outstanding = false;
    // The program closes at this moment.
    std::uint32_t stopAtMs = UINT32_MAX;

    void startRead(std::span<char> buffer) override {
        EXPECT_FALSE(outstanding) << "a second read while one is outstanding";
        target_ = buffer;
        outstanding = true;
        ++readsStarted;
    }

    // A stop within the wait wins over a chunk due in the same span; a chunk already due leaves
    // the clock where it is, and copy cuts the chunk to the buffer's size.
    WaitOutcome waitForRead(std::uint32_t timeoutMs, std::size_t& received) override {
        EXPECT_TRUE(outstanding);
        waits.push_back(timeoutMs);
        const std::uint32_t deadline = nowMs + timeoutMs;
        if (stopAtMs <= deadline) {
            nowMs = stopAtMs;
            return WaitOutcome::Stopped;
        }
        if (!arrivals.empty() && arrivals.front().atMs <= deadline) {
            nowMs = std::max(nowMs, arrivals.front().atMs);
            received = arrivals.front().bytes.copy(target_.data(), target_.size());
            arrivals.pop_front();
            outstanding = false;
            return WaitOutcome::Completed;
        }
        nowMs = deadline;
        return WaitOutcome::TimedOut;
    }

    void cancelRead() override {
        EXPECT_TRUE(outstanding);
        outstanding = false;
        ++readsCancelled;
    }

    // Returns false when the program closes within the pause, leaving the clock at the closing
    // moment.
    bool pause(std::uint32_t ms) override {
        pauses.push_back(ms);
        if (stopAtMs <= nowMs + ms) {
            nowMs = stopAtMs;
            return false;
        }
        nowMs += ms;
        return true;
    }

private:
    std::span<char> target_;
};

// Stops on "Update completed" and keeps every chunk's text.
struct CompletionCheck {
    std::vector<std::string> seen;
    // Carried from chunk to chunk, so a marker after a line feed that ended an earlier chunk still
    // counts.
    bool atLineStart = true;
    ChunkCheck check() {
        // The lambda captures this, so the CompletionCheck must outlive the loop that calls it.
        return [this](std::span<const char> buffer, std::size_t received) {
            seen.emplace_back(chunkText(buffer, received));
            return checkProgressChunk(buffer, received, atLineStart).completed ? ChunkVerdict::Stop
                                                                               : ChunkVerdict::KeepReading;
        };
    }
};

// One buffer for all tests; the loop's own clearing keeps earlier tests' bytes out, as
// BufferIsClearedBeforeEveryRead checks.
std::array<char, kReceiveBufferSize> buffer;

TEST(ReadLoop, SilentPipeGivesUpAfterElevenTimeOutsAboutSixSecondsLater) {
    ScriptedPipe pipe;
    CompletionCheck completion;
    EXPECT_EQ(runReadLoop(pipe, pipe, buffer, completion.check()), LoopEnd::GaveUp);

    // Timeline: the 1000 ms wait times out, then ten rounds of a 200 ms pause and a 300 ms wait;
    // 1000 + 10 × (200 + 300) = 6000. No pause follows the eleventh time-out.
    std::vector<std::uint32_t> expectedWaits{1000};
    expectedWaits.insert(expectedWaits.end(), 10, 300);
    EXPECT_EQ(pipe.waits, expectedWaits);
    EXPECT_EQ(pipe.pauses, std::vector<std::uint32_t>(10, 200));
    EXPECT_EQ(pipe.nowMs, 6000u);
    EXPECT_EQ(pipe.readsStarted, 1);    // the one read stays outstanding across time-outs
    EXPECT_EQ(pipe.readsCancelled, 1);  // and is cancelled before the loop returns
    EXPECT_TRUE(completion.seen.empty());
}

TEST(ReadLoop, MarkerEndsTheLoopWithoutCancelling) {
    ScriptedPipe pipe;
    // The first chunk is due when the 1000 ms wait starts and the second, due at 50, lands in the
    // 300 ms wait after it, so no wait times out.
    pipe.arrivals = {{0, "Process: %100\n"}, {50, "Verifying...\nUpdate completed\n"}};
    CompletionCheck completion;
    EXPECT_EQ(runReadLoop(pipe, pipe, buffer, completion.check()), LoopEnd::Marker);
    EXPECT_EQ(pipe.waits, (std::vector<std::uint32_t>{1000, 300}));
    EXPECT_TRUE(pipe.pauses.empty());
    EXPECT_EQ(pipe.readsStarted, 2);
    EXPECT_EQ(pipe.readsCancelled, 0);
    EXPECT_FALSE(pipe.outstanding);
}

TEST(ReadLoop, AllowanceCountsEveryTimeOutOfTheLoopAndIsNeverRestored) {
    ScriptedPipe pipe;
    // One time-out before the first chunk, then output every 250 ms for a while, then silence.
    pipe.arrivals = {{1500, "Start updating\n"}, {1750, "Process: %1\r"}, {2000, "Process: %2\r"}};
    CompletionCheck completion;
    // Trace: the 1000 ms wait times out at 1000, a pause runs to 1200, a 300 ms wait takes the
    // chunk at 1500, and those at 1750 and 2000 each land within 300 ms. Then ten time-outs with
    // nine pauses between them: 2000 + 9 × 500 + 300 = 6800.
    EXPECT_EQ(runReadLoop(pipe, pipe, buffer, completion.check()), LoopEnd::GaveUp);
    EXPECT_EQ(completion.seen.size(), 3u);
    // Eleven time-outs in all: one before the chunks, ten after them.
    EXPECT_EQ(pipe.pauses.size(), 10u);
    EXPECT_EQ(pipe.waits.size(), 3u + 11u);
    EXPECT_EQ(pipe.nowMs, 2000u + 9 * (300 + 200) + 300);
}

TEST(ReadLoop, FlasherSilentForLongerThanAWaitUsesUpTheAllowanceWhileStillWorking) {
    ScriptedPipe pipe;
    // A progress line every 600 ms for ten seconds: each gap costs one time-out.
    for (std::uint32_t t = 0; t <= 10000; t += 600) {
        pipe.arrivals.push_back({t, "Process: %" + std::to_string(t / 100) + "\r"});
    }
    pipe.arrivals.push_back({10200, "Update completed\n"});
    CompletionCheck completion;
    EXPECT_EQ(runReadLoop(pipe, pipe, buffer, completion.check()), LoopEnd::GaveUp);
    EXPECT_LT(pipe.nowMs, 10000u);
    EXPECT_FALSE(pipe.arrivals.empty());  // the rest stays in the pipe
}

TEST(ReadLoop, BufferIsClearedBeforeEveryRead) {
    ScriptedPipe pipe;
    pipe.arrivals = {{0, "Writing firmware data...\nProcess: %10\r"}, {10, "ab"}};
    std::vector<std::string> tails;
    const auto check = [&](std::span<const char> bytes, std::size_t received) {
        // Takes the eight bytes just past the received ones; for the two-byte second chunk these
        // lie where the first, longer chunk's text stood.
        tails.emplace_back(bytes.data() + received, 8);
        return tails.size() == 2 ? ChunkVerdict::Stop : ChunkVerdict::KeepReading;
    };
    EXPECT_EQ(runReadLoop(pipe, pipe, buffer, check), LoopEnd::Marker);
    ASSERT_EQ(tails.size(), 2u);
    EXPECT_EQ(tails[1], std::string(8, '\0'));  // nothing of the longer first chunk is left
}

TEST(ReadLoop, ClosingProgramEndsTheLoopAtOnce) {
    struct Case {
        const char* name;
        std::uint32_t stopAtMs;
        std::size_t pausesStarted;
    };
    // At 500 the stop falls inside the first 1000 ms wait; at 1100 that wait has timed out at 1000
    // and the stop falls inside the 200 ms pause.
    const Case cases[] = {
        {"closing while waiting", 500, 0},
        {"closing while pausing", 1100, 1},
    };
    for (const auto& c : cases) {
        ScriptedPipe pipe;
        pipe.stopAtMs = c.stopAtMs;
        CompletionCheck completion;
        EXPECT_EQ(runReadLoop(pipe, pipe, buffer, completion.check()), LoopEnd::Stopped) << c.name;
        EXPECT_EQ(pipe.nowMs, c.stopAtMs) << c.name;
        EXPECT_EQ(pipe.pauses.size(), c.pausesStarted) << c.name;
        // Either way the first read is still outstanding when the stop comes, so one cancel is
        // expected.
        EXPECT_EQ(pipe.readsCancelled, 1) << c.name;
    }
}

}  // namespace
}  // namespace updater
