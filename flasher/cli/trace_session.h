// Tracing one run of the flasher into the file that ZAPLOAD_TRACE names: everything the run
// asked of the HID backend and what came back, for replaying it as a test. A trace changes
// nothing else: the console and the exit status stay as they are, and a trace that cannot be
// written costs one line on standard error.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "../base/console.h"
#include "../hid/hid_backend.h"
#include "../hid/trace/trace_log.h"
#include "../hid/trace/tracing_backend.h"

namespace zapload {

inline constexpr const char kTraceVariable[] = "ZAPLOAD_TRACE";
inline constexpr const char kMsgTraceNotWritten[] = "Warning: ZAPLOAD_TRACE: the trace file cannot be written\n";

// The command line as a trace shows it: each argument cut to what follows its last '/', '\'
// or ':', so that the firmware file keeps its name and no folder of the user's disk is
// written down.
std::string traceArguments(int argc, const char* const* argv);

class CTraceSession {
public:
    CTraceSession(HidBackend& backend, Console& console);
    ~CTraceSession();
    CTraceSession(const CTraceSession&) = delete;
    CTraceSession& operator=(const CTraceSession&) = delete;

    // Traces into sink; a null sink is a trace file that could not be made. program and
    // platform name the build on the trace's first event.
    void start(std::unique_ptr<TraceSink> sink, const char* program, const char* platform, int argc,
               const char* const* argv);

    // The backend the run uses: the traced one while tracing.
    HidBackend& backend();

    void finish(int exitStatus);

private:
    void warnOnce();

    HidBackend& backend_;
    Console& console_;
    std::chrono::steady_clock::time_point started_;
    std::unique_ptr<TraceSink> sink_;
    std::optional<CTraceLog> log_;
    std::optional<CTracingBackend> traced_;
    bool warned_ = false;
};

// Platform: the file that ZAPLOAD_TRACE names, created (or emptied) for binary writing.
// requested tells whether the variable is set and not empty; null when it is not, or when the
// file cannot be made.
std::FILE* openTraceFile(bool& requested);

// Platform: the name a trace gives the system, "linux" or "windows".
const char* platformName();

}  // namespace zapload
