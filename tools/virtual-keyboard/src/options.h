// The command line of virtual-keyboard. Device options apply to the device
// most recently started with --device; those before the first --device apply
// to the first device, which always exists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_config.h"

namespace vkbd {

struct ServerOptions {
    std::uint16_t port = 0;  // 0: the system picks one
    std::string portFile;
    std::string logPath;
    bool exitOnStdinEof = false;
    std::uint32_t lifetimeMs = 0;  // 0: until a signal
    bool help = false;
    // The keyboards become kernel HID devices through /dev/uhid instead of being served on
    // TCP; the device options stay the same.
    bool uhid = false;
    std::string replayPath;  // play this flasher trace instead of the simulated keyboards
    bool replayFast = false;  // replies leave at once rather than with their recorded delays
    std::vector<DeviceConfig> devices;
};

// Fills `out` from the arguments (without the program name). On a mistake
// returns false with a one-line reason in `error`.
bool parseOptions(const std::vector<std::string>& args, ServerOptions& out, std::string& error);

// Default paths, extra interfaces' IDs and uniqueness of paths, once every
// option has been read.
bool finishDevices(std::vector<DeviceConfig>& devices, std::string& error);

const char* usageText();

}  // namespace vkbd
