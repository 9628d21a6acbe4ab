// When a transport's serving loop ends; the same for the TCP bus and the kernel devices.
#pragma once

#include <cstdint>

namespace vkbd {

struct StopConditions {
    int stopFd = -1;        // readable: stop (the signal handler's pipe)
    bool stdinEof = false;  // stop when standard input ends
    std::uint64_t lifetimeMs = 0;
};

}  // namespace vkbd
