// The one seam between the portable HID list logic and a platform's HID access.
// Each backend (win32/, linux/, virtual/) implements these two classes and the
// factory createHidBackend(); which one a program gets is decided when linking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zapload {

// Every report moved is this long: report ID plus 32 bytes.
inline constexpr std::size_t kReportSize = 33;

// The device's replies come in this input report; a backend whose handle also carries other
// collections of the interface (key presses, media keys) passes their reports over.
inline constexpr std::uint8_t kReplyReportId = 0xB1;

// Results of one report transfer.
inline constexpr int kIoOk = 0;
inline constexpr int kIoTimeout = 2;
inline constexpr int kIoFailed = 3;

// What the HID driver says of an interface: attributes and the top-level collection.
struct HidInterfaceInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t versionNumber = 0;
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

// One opened HID interface.
class HidConnection {
public:
    virtual ~HidConnection() = default;

    // Attributes and capabilities read when the interface was opened.
    virtual const HidInterfaceInfo& info() const = 0;

    // Switches the connection to bounded, asynchronous report I/O. Called once, after the
    // interface has been matched; false when the interface cannot be opened that way.
    virtual bool reopenForAsyncIo() = 0;

    // Drops every input report queued so far.
    virtual void discardInput() = 0;

    // Writes one output report of kReportSize bytes, waiting at most timeoutMs.
    virtual int writeReport(const std::uint8_t* report, unsigned timeoutMs) = 0;

    // Reads one input report into kReportSize bytes, waiting at most timeoutMs.
    // On anything but kIoOk the buffer is left as it was.
    virtual int readReport(std::uint8_t* report, unsigned timeoutMs) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;

    // Paths of every present HID interface, in the system's order. False when the system
    // enumeration itself failed; paths already appended stay.
    virtual bool listInterfaces(std::vector<std::string>& paths) = 0;

    // True when the path still names a present device (opened without access, then closed).
    virtual bool probe(const std::string& path) = 0;

    // Opens the interface for reading and writing and reads its attributes and capabilities;
    // null when any of that fails.
    virtual std::unique_ptr<HidConnection> open(const std::string& path) = 0;
};

// The backend linked into this program.
std::unique_ptr<HidBackend> createHidBackend();

}  // namespace zapload
