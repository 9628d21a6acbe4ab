// A HID device made by the kernel's uhid driver: the kernel shows it to every HID user
// (hidraw, hidapi, udev) like a device on a bus, and this side plays the device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vkbd {

// A report descriptor with one top-level collection (usagePage, usage) that carries the
// keyboard's two reports: input 0xB1 and output 0xB2, 32 bytes each after the report ID.
std::vector<std::uint8_t> protocolReportDescriptor(std::uint16_t usagePage, std::uint16_t usage);

// A keyboard's one interface: a boot keyboard (report 1: modifiers, reserved byte, six keys;
// LEDs out), consumer control (report 2: one 16-bit usage) and the vendor collection above,
// the vendor collection first or last.
std::vector<std::uint8_t> compositeReportDescriptor(bool vendorFirst);
inline constexpr std::uint8_t kKeyboardReportId = 1;
inline constexpr std::uint8_t kConsumerReportId = 2;

class CUhidDevice {
public:
    struct Identity {
        std::uint16_t vendorId = 0;
        std::uint16_t productId = 0;
        std::uint16_t version = 0;
        std::string name;
    };

    CUhidDevice() = default;
    ~CUhidDevice();
    CUhidDevice(const CUhidDevice&) = delete;
    CUhidDevice& operator=(const CUhidDevice&) = delete;

    // Opens /dev/uhid and asks the kernel for a device with these IDs and report descriptor.
    // The kernel publishes its hidraw node shortly after, from a worker of its own.
    bool create(const Identity& identity, const std::vector<std::uint8_t>& descriptor);
    // Removes the device; the kernel drops its hidraw node at once.
    void destroy();
    // Readable when the kernel has an event for the device; -1 when there is no device.
    int fd() const { return m_Fd; }

    // Takes one event from the kernel, which must be readable. True when it was an output
    // report (report ID first, in `report`); the kernel's other requests are answered here.
    bool readEvent(std::vector<std::uint8_t>& report);
    // Waits at most timeoutMs for the next output report.
    bool waitOutput(std::vector<std::uint8_t>& report, int timeoutMs);
    // Sends one input report (report ID first).
    bool sendInput(const std::uint8_t* report, std::size_t length);

private:
    int m_Fd = -1;
};

}  // namespace vkbd
