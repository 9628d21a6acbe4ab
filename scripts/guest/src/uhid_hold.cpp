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
    const std::vector<std::uint8_t> descriptor = {
        0x06, 0x8C, 0x00, 0x09, 0x01, 0xA1, 0x01, 0x85, 0xB1, 0x09, 0x02, 0x15, 0x00, 0x26, 0xFF, 0x00,
        0x75, 0x08, 0x95, 0x20, 0x81, 0x02, 0x85, 0xB2, 0x09, 0x03, 0x95, 0x20, 0x91, 0x02, 0xC0,
    };
    UhidDevice device;
    const auto vid = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 16));
    const auto pid = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 16));
    if (!device.create({vid, pid, 0x0100, "uhid-hold"}, descriptor)) {
        std::perror("uhid-hold: /dev/uhid");
        return 1;
    }
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::vector<std::uint8_t> report;
    while (!g_stop) device.waitOutput(report, 100);
    return 0;
}
