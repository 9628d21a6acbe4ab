// The loop both readers of the flasher's output run: one read outstanding at a time, a bounded
// wait for it, and a fixed allowance of time-outs for the whole loop.
//
// The flasher's end is never seen as end of data (the updater holds the pipe's write end
// itself), so the loop stops only on a reader's marker or when the allowance is used up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace updater {

struct ReadLoopTiming {
    std::uint32_t firstWaitMs = 1000;
    std::uint32_t laterWaitMs = 300;
    std::uint32_t pauseMs = 200;
    // Time-outs forgiven; the one after these ends the loop.
    unsigned allowance = 10;
};

enum class WaitOutcome {
    Completed,  // the read finished; its byte count was delivered
    TimedOut,   // nothing within the wait time; the read stays outstanding
    Stopped,    // the program is closing: end the loop at once
};

// The pipe as the loop sees it.
class ChunkSource {
public:
    virtual ~ChunkSource() = default;
    // Starts one read of up to buffer.size() bytes into buffer.
    virtual void startRead(std::span<char> buffer) = 0;
    // Waits at most timeoutMs for the outstanding read.
    virtual WaitOutcome waitForRead(std::uint32_t timeoutMs, std::size_t& received) = 0;
    // Cancels the outstanding read and returns once it has finished, so that the buffer and
    // the read's records may be released.
    virtual void cancelRead() = 0;
};

// The loop's own passage of time: the pause after a time-out.
class LoopClock {
public:
    virtual ~LoopClock() = default;
    // False when the program is closing and the loop must end.
    virtual bool pause(std::uint32_t ms) = 0;
};

enum class ChunkVerdict { KeepReading, Stop };
enum class LoopEnd { Marker, GaveUp, Stopped };

// Looks at one chunk: the whole buffer and the bytes the read delivered.
using ChunkCheck = std::function<ChunkVerdict(std::span<const char> buffer, std::size_t received)>;

// `buffer` is cleared before every read.
LoopEnd runReadLoop(ChunkSource& source, LoopClock& clock, std::span<char> buffer,
                    const ChunkCheck& check, const ReadLoopTiming& timing = {});

}  // namespace updater
