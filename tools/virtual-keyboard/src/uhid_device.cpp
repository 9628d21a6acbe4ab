/*
 * Plays a HID device through the kernel's uhid interface, reading and writing one whole uhid_event
 * at a time on the /dev/uhid descriptor. create sends the device's identity and report descriptor.
 * sendInput pushes input reports. readEvent and waitOutput collect output reports and answer the
 * kernel's get-report and set-report requests. destroy removes the device and closes the
 * descriptor. protocolReportDescriptor builds the vendor collection's descriptor out of short
 * items.
 */
#include "uhid_device.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>

namespace vkbd {

namespace {

bool sendEvent(int fd, const uhid_event& event) {
    ssize_t n;
    // uhid takes each event in a single write. The loop retries only on EINTR, and anything short
    // of the full struct counts as failure.
    do {
        n = ::write(fd, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof event);
}

// Short items: the size code in the low two bits says how many data bytes follow.
void item(std::vector<std::uint8_t>& d, std::uint8_t tag, std::uint16_t value) {
    // The size code is 1 for one data byte and 2 for two, low byte first. item(d, 0x04, 0xFF00)
    // writes 0x06 0x00 0xFF, while item(d, 0x08, 0x61) writes 0x09 0x61.
    if (value <= 0xFF) {
        d.push_back(static_cast<std::uint8_t>(tag | 1));
        d.push_back(static_cast<std::uint8_t>(value));
    } else {
        d.push_back(static_cast<std::uint8_t>(tag | 2));
        d.push_back(static_cast<std::uint8_t>(value & 0xFF));
        d.push_back(static_cast<std::uint8_t>(value >> 8));
    }
}

}  // namespace

std::vector<std::uint8_t> protocolReportDescriptor(std::uint16_t usagePage, std::uint16_t usage) {
    std::vector<std::uint8_t> d;
    item(d, 0x04, usagePage);  // Usage Page
    item(d, 0x08, usage);      // Usage
    // Logical range, Report Size and Report Count are global items and carry over to the output
    // report, so only its Report ID and Usage are given again. Both reports are 32 fields of 8
    // bits.
    const std::uint8_t reports[] = {
        0xA1, 0x01,        // Collection (Application)
        0x85, 0xB1,        //   Report ID 0xB1: replies
        0x09, 0x02,        //   Usage 2
        0x15, 0x00,        //   Logical Minimum 0
        0x26, 0xFF, 0x00,  //   Logical Maximum 255
        0x75, 0x08,        //   Report Size 8 bits
        0x95, 0x20,        //   Report Count 32
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x85, 0xB2,        //   Report ID 0xB2: requests
        0x09, 0x03,        //   Usage 3
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
    d.insert(d.end(), std::begin(reports), std::end(reports));
    return d;
}

CUhidDevice::~CUhidDevice() { destroy(); }

bool CUhidDevice::create(const Identity& identity, const std::vector<std::uint8_t>& descriptor) {
    // Calling create again first removes the previous device, so one object holds at most one
    // device.
    destroy();
    // rd_data is a fixed array of HID_MAX_DESCRIPTOR_SIZE bytes, so a longer descriptor cannot be
    // copied into it.
    if (descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) return false;
    // Non-blocking, so a read with nothing pending fails at once instead of stalling.
    m_Fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (m_Fd < 0) return false;
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& req = event.u.create2;
    // The event is zeroed and at most size-1 bytes are copied, so the name ends in a zero byte
    // even when it is cut short.
    std::strncpy(reinterpret_cast<char*>(req.name), identity.name.c_str(), sizeof req.name - 1);
    req.rd_size = static_cast<std::uint16_t>(descriptor.size());
    req.bus = 0x03;  // USB, as the real keyboard
    req.vendor = identity.vendorId;
    req.product = identity.productId;
    req.version = identity.version;
    std::memcpy(req.rd_data, descriptor.data(), descriptor.size());
    // On a failed write the descriptor is closed again, leaving m_Fd at -1.
    if (!sendEvent(m_Fd, event)) {
        destroy();
        return false;
    }
    return true;
}

void CUhidDevice::destroy() {
    if (m_Fd < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    // The device is removed explicitly before its descriptor is closed. Resetting m_Fd makes a
    // second call, such as the destructor after an explicit destroy, do nothing.
    sendEvent(m_Fd, event);
    ::close(m_Fd);
    m_Fd = -1;
}

bool CUhidDevice::readEvent(std::vector<std::uint8_t>& report) {
    if (m_Fd < 0) return false;
    uhid_event event{};
    ssize_t n;
    do {
        n = ::read(m_Fd, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
    // With O_NONBLOCK an empty queue shows up here as a failed read, so the result is false.
    if (n <= 0) return false;
    switch (event.type) {
        case UHID_OUTPUT:
            report.assign(event.u.output.data, event.u.output.data + event.u.output.size);
            return true;
        case UHID_GET_REPORT: {
            // The keyboard has no feature reports and no input report to be polled.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            // The reply carries the request's id so the kernel can pair it with the request it is
            // waiting on, and err EIO makes that request fail.
            reply.u.get_report_reply.id = event.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            sendEvent(m_Fd, reply);
            return false;
        }
        case UHID_SET_REPORT: {
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            sendEvent(m_Fd, reply);
            return false;
        }
        default:
            return false;  // start, stop, open, close: nothing to do
    }
}

bool CUhidDevice::waitOutput(std::vector<std::uint8_t>& report, int timeoutMs) {
    using SteadyClock = std::chrono::steady_clock;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_Fd >= 0) {
        // The time left is recomputed on each pass. With timeoutMs 100 and 60 ms spent on a
        // non-output event, the next poll waits about 40 ms; past the deadline it polls with 0.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
        pollfd p{m_Fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        // readEvent consumes events other than output reports and returns false, and the wait
        // continues.
        if (readEvent(report)) return true;
    }
    return false;
}

bool CUhidDevice::sendInput(const std::uint8_t* report, std::size_t length) {
    // input2.data holds at most UHID_DATA_MAX bytes, so longer reports are refused rather than cut
    // short.
    if (m_Fd < 0 || length > UHID_DATA_MAX) return false;
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(length);
    std::memcpy(event.u.input2.data, report, length);
    return sendEvent(m_Fd, event);
}

}  // namespace vkbd
