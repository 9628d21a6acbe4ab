// Waiting for a flasher run that the updater has stopped following. The run may still be
// writing the keyboard, so it is given time while it shows signs of life (output on the pipe);
// one that stays silent for too long, or outlasts every healthy run, is ended, so that a hung
// flasher never holds the window in its update for good.
#pragma once

#include <cstdint>

namespace updater {

struct FlasherWaitTiming {
    // Longer than any silence of a working flasher: a chunk it retries to the end (six
    // attempts of at most a second's write and a second's read) stays below it.
    std::uint32_t quietLimitMs = 20000;
    // Far beyond a whole update of the keyboard's firmware, however slow its replies.
    std::uint32_t totalLimitMs = 600000;
    std::uint32_t pollMs = 200;
};

enum class FlasherState {
    Ended,    // the process has ended
    Running,  // still running after the wait
    Stopped,  // the program is closing: stop waiting at once
};

// The flasher run as the wait sees it.
class FlasherRun {
public:
    virtual ~FlasherRun() = default;
    // Waits at most ms for the process to end.
    virtual FlasherState waitForEnd(std::uint32_t ms) = 0;
    // Takes whatever output the run has written since the last call; true when there was any.
    virtual bool takeOutput() = 0;
    // Ends the process and returns once it has ended or a short while has passed.
    virtual void end() = 0;
};

enum class FlasherWaitEnd {
    Ended,     // the run ended on its own (or no run was there)
    EndedByUs, // the run was ended after a limit passed
    Stopped,   // the program is closing
};

FlasherWaitEnd waitForFlasher(FlasherRun& run, const FlasherWaitTiming& timing = {});

}  // namespace updater
