// A HID device made by the kernel's uhid driver: the kernel shows it to every HID user
// (hidraw, hidapi) like a device on a bus, and this side plays the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class UhidDevice {
public:
    struct Identity {
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint16_t version = 0;
        std::string name;
    };

    UhidDevice() = default;
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Opens /dev/uhid and asks the kernel for a device with these IDs and report descriptor.
    bool create(const Identity& identity, const std::vector<std::uint8_t>& descriptor);
    // Removes the device from the system; the kernel drops its hidraw node at once.
    void destroy();
    bool exists() const { return fd_ >= 0; }

    // Waits at most timeoutMs for the next output report (report ID first) and answers the
    // kernel's other requests meanwhile. False on time-out or when the device is gone.
    bool waitOutput(std::vector<std::uint8_t>& report, int timeoutMs);
    // Sends one input report (report ID first).
    bool sendInput(const std::uint8_t* report, std::size_t length);

private:
    int fd_ = -1;
};
