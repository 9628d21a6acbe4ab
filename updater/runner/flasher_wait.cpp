/*
 * Polls a flasher run until it ends or the program closes; when a limit passes, the wait ends the
 * run itself.
 */
#include "flasher_wait.h"

namespace updater {

FlasherWaitEnd waitForFlasher(FlasherRun& run, const FlasherWaitTiming& timing) {
    std::uint32_t quietMs = 0;
    std::uint32_t totalMs = 0;
    for (;;) {
        switch (run.waitForEnd(timing.pollMs)) {
        case FlasherState::Ended:
            return FlasherWaitEnd::Ended;
        case FlasherState::Stopped:
            return FlasherWaitEnd::Stopped;
        case FlasherState::Running:
            break;
        }
        totalMs += timing.pollMs;
        // Time is counted in poll lengths; with the defaults, 100 silent polls in a row (20000 ms)
        // end the run.
        quietMs = run.takeOutput() ? 0 : quietMs + timing.pollMs;
        if (quietMs >= timing.quietLimitMs || totalMs >= timing.totalLimitMs) {
            run.end();
            return FlasherWaitEnd::EndedByUs;
        }
    }
}

}  // namespace updater
