// Reading a flasher trace (ZAPLOAD_TRACE): every call the flasher made to its HID backend, in
// order, with what came back. docs/traces.md describes the format.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "device_config.h"
#include "frame.h"

namespace vkbd {

inline constexpr int kTraceVersion = 1;

// A transfer's result as the flasher's backend gave it.
inline constexpr int kTraceOk = 0;
inline constexpr int kTraceTimeout = 2;
inline constexpr int kTraceFailed = 3;

struct TraceEvent {
    enum class Kind { Start, Args, List, Probe, Open, Async, Discard, Out, In, Close, End };
    Kind kind = Kind::Start;
    std::size_t line = 0;  // 1-based line of the file
    std::uint64_t ms = 0;
    std::string text;      // the line as written, for messages
    std::string path;      // the interface, as the trace spells it (Probe, Open, Async, Discard, Out, In, Close)
    std::vector<std::string> paths;  // List: the interfaces listed, in order
    bool ok = false;       // List OK, Probe YES, Open OK, Async OK
    InterfaceInfo info;    // Open OK: the interface's IDs and collection
    Report report{};       // Out, and In with result OK
    int result = kTraceOk; // Out, In
    std::vector<std::string> args;  // Args, still percent-encoded
};

struct Trace {
    std::vector<TraceEvent> events;
};

// False, with the line and the reason in `error`, on anything but a well-formed version 1 trace.
bool readTrace(std::istream& in, Trace& trace, std::string& error);

}  // namespace vkbd
