/*
 * Builds the trace of one run. start takes the sink, wraps it in a CTraceLog that stamps events
 * with milliseconds since the session was made, and puts a CTracingBackend over the real backend;
 * backend() gives the run whichever of the two applies. The events written here are START, ARGS
 * and, from finish, END. A null sink or a failure the log reports gives one console warning,
 * through warnOnce.
 */
#include "trace_session.h"

#ifndef ZAPLOAD_VERSION
#define ZAPLOAD_VERSION "unknown"
#endif

namespace zapload {

std::string traceArguments(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Everything up to the last separator goes: "C:\fw\k.bin" keeps "k.bin", and so does
        // "/home/x/k.bin".
        const std::size_t cut = arg.find_last_of("/\\:");
        if (cut != std::string_view::npos) arg.remove_prefix(cut + 1);
        if (i > 1) line += ' ';
        line += traceToken(arg);
    }
    return line;
}

CTraceSession::CTraceSession(HidBackend& backend, Console& console)
    : backend_(backend), console_(console), started_(std::chrono::steady_clock::now()) {}

// The traced backend refers to the log and the log to the sink: they go in that order.
CTraceSession::~CTraceSession() {
    traced_.reset();
    log_.reset();
    sink_.reset();
}

void CTraceSession::start(std::unique_ptr<TraceSink> sink, const char* program, const char* platform,
                          int argc, const char* const* argv) {
    if (!sink) {
        warnOnce();
        return;
    }
    sink_ = std::move(sink);
    // The clock keeps its own copy of the start time.
    auto ms = [started = started_] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count());
    };
    log_.emplace(*sink_, ms, [this] { warnOnce(); });
    log_->event(std::string("START ") + traceToken(program) + " " + ZAPLOAD_VERSION + " " + platform);
    const std::string args = traceArguments(argc, argv);
    // With no arguments the event is a bare ARGS, with no trailing space.
    log_->event(args.empty() ? std::string("ARGS") : "ARGS " + args);
    traced_.emplace(backend_, *log_);
}

HidBackend& CTraceSession::backend() {
    if (traced_) return *traced_;
    return backend_;
}

void CTraceSession::finish(int exitStatus) {
    // Without a log (null sink, or start never called) nothing is written.
    if (log_) log_->event("END " + std::to_string(exitStatus));
}

void CTraceSession::warnOnce() {
    if (warned_) return;
    warned_ = true;
    console_.error(kMsgTraceNotWritten);
}

}  // namespace zapload
