// The line protocol of the virtual HID bus, as the server reads and writes it.
#pragma once

#include <string>
#include <string_view>

#include "device_config.h"
#include "frame.h"

namespace vkbd {

struct WireCommand {
    enum class Kind { List, Probe, Open, Watch, Invalid };
    Kind kind = Kind::Invalid;
    std::string path;
};

// The opening line of a connection, without its line feed.
WireCommand parseCommandLine(std::string_view line);

// "OUT <66 hex digits>", either case.
bool parseOutLine(std::string_view line, Report& report);

std::string deviceLine(const InterfaceInfo& iface);  // "DEV <path> <vid> <pid> <page> <usage>\n"
std::string inputLine(const Report& report);         // "IN <66 hex digits>\n"

}  // namespace vkbd
