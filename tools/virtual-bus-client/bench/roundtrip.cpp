// Prints how long one report exchange (discard, write, read) takes over the
// virtual HID bus: the pace at which a flasher can write an image through it.
//   vbus_roundtrip_bench [PATH [COUNT]]   with ZAPLOAD_VIRTUAL_HID set
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vbus/vbus_client.h"

int main(int argc, char** argv) {
    const std::string path = argc > 1 ? argv[1] : "vkbd0-app";
    const int count = argc > 2 ? std::atoi(argv[2]) : 2000;
    auto client = vbus::CBusClient::fromEnvironment();
    if (!client) {
        std::fprintf(stderr, "set %s\n", vbus::kEnvironmentVariable);
        return 2;
    }
    auto conn = client->open(path);
    if (!conn) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    // WriteData with 16 bytes: the exchange an image is written with.
    std::uint8_t request[vbus::kReportSize] = {0xB2, 0xAA, 0x56, 19, 0xEC};
    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        request[5] = static_cast<std::uint8_t>(i % 255 + 1);
        request[6] = 0x64;
        unsigned sum = 0x64;
        for (int k = 0; k < 16; ++k) {
            request[7 + k] = static_cast<std::uint8_t>(i + k);
            sum += request[7 + k];
        }
        request[23] = static_cast<std::uint8_t>(sum & 0xFF);
        request[24] = static_cast<std::uint8_t>(sum >> 8);
        std::uint8_t reply[vbus::kReportSize];
        const auto start = std::chrono::steady_clock::now();
        conn->discardInput();
        if (conn->write(request, 1000) != vbus::kOk || conn->read(reply, 1000) != vbus::kOk) {
            std::fprintf(stderr, "exchange %d failed\n", i);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    double total = 0;
    for (double m : micros) total += m;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%d exchanges: mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us; 64 KiB image ~ %.2f s\n",
                  count, total / count, micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(),
                  total / count * 4096 / 1e6);
    std::fputs(line, stdout);
    return 0;
}
