// Keeps one uhid device with the keyboard's vendor collection present until it is killed,
// answering nothing: something for the guest's shell to point tools at.
// Usage: uhid-hold VENDOR PRODUCT (hexadecimal)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "uhid_device.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: uhid-hold VENDOR PRODUCT\n");
        return 2;
    }
    vkbd::CUhidDevice device;
    const auto vid = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 16));
    const auto pid = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 16));
    if (!device.create({vid, pid, 0x0100, "uhid-hold"}, vkbd::protocolReportDescriptor(0x8C, 1))) {
        std::perror("uhid-hold: /dev/uhid");
        return 1;
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::vector<std::uint8_t> report;
    while (!g_stop) device.waitOutput(report, 100);
    return 0;
}
