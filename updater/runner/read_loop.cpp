/*
 * Drives one reader over a ChunkSource: each read goes into a zeroed buffer, each completed chunk
 * goes to the check, and timeouts draw on an allowance with a pause between them.
 */
#include "read_loop.h"

#include <algorithm>

namespace updater {

LoopEnd runReadLoop(ChunkSource& source, LoopClock& clock, std::span<char> buffer,
                    const ChunkCheck& check, const ReadLoopTiming& timing) {
    unsigned allowance = timing.allowance;
    std::uint32_t waitMs = timing.firstWaitMs;
    bool outstanding = false;

    for (;;) {
        if (!outstanding) {
            // Zeroed first, so the check sees only this read's bytes, up to the first zero.
            std::fill(buffer.begin(), buffer.end(), '\0');
            source.startRead(buffer);
            outstanding = true;
        }
        std::size_t received = 0;
        const WaitOutcome outcome = source.waitForRead(waitMs, received);
        if (outcome == WaitOutcome::Stopped) {
            source.cancelRead();
            return LoopEnd::Stopped;
        }
        if (outcome == WaitOutcome::TimedOut) {
            // A timed-out read stays outstanding and is waited on again; with an allowance of 2,
            // the third timeout gives up.
            if (allowance == 0) {
                source.cancelRead();
                return LoopEnd::GaveUp;
            }
            --allowance;
            if (!clock.pause(timing.pauseMs)) {
                source.cancelRead();
                return LoopEnd::Stopped;
            }
        }
        waitMs = timing.laterWaitMs;
        if (outcome == WaitOutcome::Completed) {
            outstanding = false;
            if (check(buffer, received) == ChunkVerdict::Stop) {
                return LoopEnd::Marker;
            }
        }
    }
}

}  // namespace updater
