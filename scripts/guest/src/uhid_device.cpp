/*
 * Plays a HID device through the kernel's uhid interface, with every call going through one
 * descriptor, fd_. create opens /dev/uhid and sends a single creation event carrying the IDs and
 * report descriptor. waitOutput reads kernel events until an output report arrives, refusing get
 * and set report requests on the way. sendInput pushes one input report. destroy sends the removal
 * event and closes fd_, after which waitOutput and sendInput return false until create runs again.
 */
#include "uhid_device.h"

#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

// Retries a write cut short by a signal, and succeeds only when the whole event went out in one
// write.
bool sendEvent(int fd, const uhid_event& event) {
    ssize_t n;
    do {
        n = ::write(fd, &event, sizeof event);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof event);
}

}  // namespace

UhidDevice::~UhidDevice() { destroy(); }

bool UhidDevice::create(const Identity& identity, const std::vector<std::uint8_t>& descriptor) {
    // Drops any earlier device first, so a second create replaces it rather than leaking its
    // descriptor.
    destroy();
    // rd_data holds at most HID_MAX_DESCRIPTOR_SIZE bytes; a longer descriptor would overrun the
    // copy below.
    if (descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) return false;
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return false;
    uhid_event event{};
    event.type = UHID_CREATE2;
    auto& req = event.u.create2;
    // The event is zeroed and one byte is held back, so a cut name still ends in a zero.
    std::strncpy(reinterpret_cast<char*>(req.name), identity.name.c_str(), sizeof req.name - 1);
    req.rd_size = static_cast<std::uint16_t>(descriptor.size());
    req.bus = 0x03;  // USB, as the real keyboard
    req.vendor = identity.vendorId;
    req.product = identity.productId;
    req.version = identity.version;
    std::memcpy(req.rd_data, descriptor.data(), descriptor.size());
    if (!sendEvent(fd_, event)) {
        destroy();
        return false;
    }
    return true;
}

void UhidDevice::destroy() {
    if (fd_ < 0) return;
    uhid_event event{};
    event.type = UHID_DESTROY;
    sendEvent(fd_, event);
    ::close(fd_);
    fd_ = -1;
}

bool UhidDevice::waitOutput(std::vector<std::uint8_t>& report, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so answered requests use up the same budget: with 100 ms and 30
    // ms spent on a request, poll waits at most 70.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (fd_ >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        // Past the deadline a zero timeout still checks once for an event already queued.
        const int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        uhid_event event{};
        const ssize_t n = ::read(fd_, &event, sizeof event);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        switch (event.type) {
        case UHID_OUTPUT:
            report.assign(event.u.output.data, event.u.output.data + event.u.output.size);
            return true;
        case UHID_GET_REPORT: {
            // The device has no feature or pollable input reports.
            uhid_event reply{};
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = event.u.get_report.id;
            // EIO answers the request with an error instead of leaving it without a reply.
            reply.u.get_report_reply.err = EIO;
            sendEvent(fd_, reply);
            break;
        }
        case UHID_SET_REPORT: {
            uhid_event reply{};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            sendEvent(fd_, reply);
            break;
        }
        default:
            break;  // start, stop, open, close: nothing to do
        }
    }
    return false;
}

bool UhidDevice::sendInput(const std::uint8_t* report, std::size_t length) {
    // input2.data holds at most UHID_DATA_MAX bytes.
    if (fd_ < 0 || length > UHID_DATA_MAX) return false;
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = static_cast<std::uint16_t>(length);
    std::memcpy(event.u.input2.data, report, length);
    return sendEvent(fd_, event);
}
