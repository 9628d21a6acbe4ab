/*
 * Mirrors the bus's present interfaces as uhid devices, one Node per interface path in m_Nodes.
 * start creates the first ones. The bus-listener callbacks then add nodes, remove nodes, and
 * forward input reports to them. run polls the stop descriptors and every device, hands each
 * output report to the bus, and applies due bus effects. On composite interfaces it also sends
 * typed keys on a timer. All times are milliseconds since this object was built, and run removes
 * every device when it returns.
 */
#include "uhid_transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vkbd {

CUhidTransport::CUhidTransport() : m_Start(std::chrono::steady_clock::now()) {}

std::uint64_t CUhidTransport::nowMs() const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_Start).count());
}

CUhidTransport::Node* CUhidTransport::find(const std::string& path) {
    auto it = std::find_if(m_Nodes.begin(), m_Nodes.end(), [&](const Node& n) { return n.iface.path == path; });
    // The pointer points into m_Nodes and stays valid only until a node is added or erased.
    return it == m_Nodes.end() ? nullptr : &*it;
}

// The device whose application interface this is; none for a bootloader or extra interface.
const DeviceConfig* CUhidTransport::applicationOf(const InterfaceInfo& iface) const {
    if (!m_Bus) return nullptr;
    for (std::size_t i = 0; i < m_Bus->deviceCount(); ++i) {
        const DeviceConfig& config = m_Bus->device(i).config();
        // Only a device's application interface matches; bootloader and extra interfaces fall
        // through to nullptr.
        if (config.app.path == iface.path) return &config;
    }
    return nullptr;
}

bool CUhidTransport::add(const InterfaceInfo& iface, std::string& error) {
    auto device = std::make_unique<CUhidDevice>();
    const CUhidDevice::Identity identity{iface.vendorId, iface.productId, 0x0100, "virtual-keyboard " + iface.path};
    const DeviceConfig* app = applicationOf(iface);
    // Interfaces with no application config get the vendor-only descriptor.
    const ReportLayout layout = app ? app->layout : ReportLayout::VendorOnly;
    const auto descriptor = layout == ReportLayout::VendorOnly
                                ? protocolReportDescriptor(iface.usagePage, iface.usage)
                                : compositeReportDescriptor(layout == ReportLayout::VendorFirst);
    if (!device->create(identity, descriptor)) {
        error = "cannot create " + iface.path + " through /dev/uhid: " + std::strerror(errno);
        return false;
    }
    Node node{iface, std::move(device)};
    // A layout other than VendorOnly implies app is non-null here. The first key is due one period
    // after the device is made.
    if (layout != ReportLayout::VendorOnly && app->typeEveryMs) {
        node.typeEveryMs = app->typeEveryMs;
        node.nextKeyMs = nowMs() + app->typeEveryMs;
    }
    m_Nodes.push_back(std::move(node));
    return true;
}

std::optional<std::uint64_t> CUhidTransport::nextKeyDueMs() const {
    std::optional<std::uint64_t> due;
    for (const Node& n : m_Nodes) {
        // Gives the earliest due time among typing nodes, or nullopt when none types.
        if (n.typeEveryMs && (!due || n.nextKeyMs < *due)) due = n.nextKeyMs;
    }
    return due;
}

// Someone typing: 'a' down, all keys up, volume up down, released; over and over.
void CUhidTransport::typeKey(Node& n, std::uint64_t now) {
    std::uint8_t keyboard[9] = {kKeyboardReportId};
    std::uint8_t consumer[3] = {kConsumerReportId};
    // Steps cycle 0 to 3: keyStep 5 gives step 1, the all-zero keyboard report. Byte 3 is the
    // first key slot after the report ID, modifiers and reserved byte.
    switch (n.keyStep++ % 4) {
        case 0: keyboard[3] = 0x04; [[fallthrough]];
        case 1: n.device->sendInput(keyboard, sizeof keyboard); break;
        case 2: consumer[1] = 0xE9; [[fallthrough]];
        case 3: n.device->sendInput(consumer, sizeof consumer); break;
    }
    // The next key is counted from now, not from the previous due time, so a late call does not
    // cause a burst of catch-up keys.
    n.nextKeyMs = now + n.typeEveryMs;
}

void CUhidTransport::typeDue(std::uint64_t now) {
    for (Node& n : m_Nodes) {
        if (n.typeEveryMs && n.nextKeyMs <= now) typeKey(n, now);
    }
}

bool CUhidTransport::start(const CVirtualBus& bus, std::string& error) {
    m_Bus = &bus;
    for (const InterfaceInfo& iface : bus.interfaces()) {
        // The first failure stops the loop, and devices already made stay in m_Nodes.
        if (!add(iface, error)) return false;
    }
    return true;
}

void CUhidTransport::onInputReport(const std::string& path, const Report& report) {
    if (Node* node = find(path)) node->device->sendInput(report.data(), report.size());
}

void CUhidTransport::onArrive(const InterfaceInfo& iface) {
    std::string error;
    // An arrival for a path that already has a device is ignored.
    if (!find(iface.path) && !add(iface, error)) std::fprintf(stderr, "virtual-keyboard: %s\n", error.c_str());
}

void CUhidTransport::onRemove(const std::string& path) {
    // Destroying the device is the unplugging: its hidraw node goes at once.
    std::erase_if(m_Nodes, [&](const Node& n) { return n.iface.path == path; });
}

void CUhidTransport::run(CVirtualBus& bus, const StopConditions& stop) {
    for (;;) {
        // The descriptor list is rebuilt on every pass because callbacks may have added or removed
        // nodes.
        std::vector<pollfd> fds;
        if (stop.stopFd >= 0) fds.push_back({stop.stopFd, POLLIN, 0});
        if (stop.stdinEof) fds.push_back({STDIN_FILENO, POLLIN, 0});
        const std::size_t firstDevice = fds.size();
        // Which interface each polled descriptor belonged to: callbacks below may remove
        // devices or make new ones while the results are being read.
        std::vector<std::string> paths;
        for (const Node& n : m_Nodes) {
            fds.push_back({n.device->fd(), POLLIN, 0});
            paths.push_back(n.iface.path);
        }

        // -1 makes poll wait with no limit when nothing is scheduled. With now 1000, bus due 1030
        // and key due 1010, the timeout is 10.
        int timeout = -1;
        const std::uint64_t now = nowMs();
        for (const auto due : {bus.nextDueMs(), nextKeyDueMs()}) {
            if (!due) continue;
            const int wait = *due > now ? static_cast<int>(*due - now) : 0;
            timeout = timeout < 0 ? wait : std::min(timeout, wait);
        }
        if (stop.lifetimeMs) {
            // lifetimeMs is measured on this object's clock: with lifetime 5000 and now 4990, poll
            // waits at most 10 ms.
            const int left = stop.lifetimeMs > now ? static_cast<int>(stop.lifetimeMs - now) : 0;
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }

        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // An EINTR falls through to the due work below and then polls again.
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            std::size_t i = 0;
            if (stop.stopFd >= 0 && fds[i++].revents) break;
            if (stop.stdinEof && fds[i++].revents) {
                char buffer[256];
                // Typed input on stdin is read and discarded. Only end of file or a read error
                // stops the loop.
                if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
            }
            for (std::size_t k = firstDevice; k < fds.size(); ++k) {
                if (!(fds[k].revents & POLLIN)) continue;
                Node* node = find(paths[k - firstDevice]);
                // The node may have been removed or remade under the same path by an earlier
                // callback in this pass; a changed descriptor means this poll result is stale.
                if (!node || node->device->fd() != fds[k].fd) continue;
                std::vector<std::uint8_t> data;
                if (!node->device->readEvent(data)) continue;
                // A key goes down between every request and its reply, so that a host taking
                // the first input report for the reply is caught every time, not by chance.
                if (node->typeEveryMs) typeKey(*node, nowMs());
                Report report{};
                // The report is zero-filled first, so shorter data is padded and longer data is
                // cut to the report size.
                std::copy_n(data.begin(), std::min(data.size(), report.size()), report.begin());
                bus.outputReport(paths[k - firstDevice], report, nowMs());
                // Effects due at once are applied before the next device is read.
                bus.runDue(nowMs());
            }
        }
        bus.runDue(nowMs());
        typeDue(nowMs());
        if (stop.lifetimeMs && nowMs() >= stop.lifetimeMs) break;
    }
    // Clearing the nodes destroys every uhid device.
    m_Nodes.clear();
}

}  // namespace vkbd
