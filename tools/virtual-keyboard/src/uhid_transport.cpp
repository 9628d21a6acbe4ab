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
    return it == m_Nodes.end() ? nullptr : &*it;
}

bool CUhidTransport::add(const InterfaceInfo& iface, std::string& error) {
    auto device = std::make_unique<CUhidDevice>();
    const CUhidDevice::Identity identity{iface.vendorId, iface.productId, 0x0100, "virtual-keyboard " + iface.path};
    if (!device->create(identity, protocolReportDescriptor(iface.usagePage, iface.usage))) {
        error = "cannot create " + iface.path + " through /dev/uhid: " + std::strerror(errno);
        return false;
    }
    m_Nodes.push_back({iface, std::move(device)});
    return true;
}

bool CUhidTransport::start(const CVirtualBus& bus, std::string& error) {
    for (const InterfaceInfo& iface : bus.interfaces()) {
        if (!add(iface, error)) return false;
    }
    return true;
}

void CUhidTransport::onInputReport(const std::string& path, const Report& report) {
    if (Node* node = find(path)) node->device->sendInput(report.data(), report.size());
}

void CUhidTransport::onArrive(const InterfaceInfo& iface) {
    std::string error;
    if (!find(iface.path) && !add(iface, error)) std::fprintf(stderr, "virtual-keyboard: %s\n", error.c_str());
}

void CUhidTransport::onRemove(const std::string& path) {
    // Destroying the device is the unplugging: its hidraw node goes at once.
    std::erase_if(m_Nodes, [&](const Node& n) { return n.iface.path == path; });
}

void CUhidTransport::run(CVirtualBus& bus, const StopConditions& stop) {
    for (;;) {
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

        int timeout = -1;
        const std::uint64_t now = nowMs();
        if (const auto due = bus.nextDueMs()) timeout = *due > now ? static_cast<int>(*due - now) : 0;
        if (stop.lifetimeMs) {
            const int left = stop.lifetimeMs > now ? static_cast<int>(stop.lifetimeMs - now) : 0;
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }

        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0) {
            std::size_t i = 0;
            if (stop.stopFd >= 0 && fds[i++].revents) break;
            if (stop.stdinEof && fds[i++].revents) {
                char buffer[256];
                if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
            }
            for (std::size_t k = firstDevice; k < fds.size(); ++k) {
                if (!(fds[k].revents & POLLIN)) continue;
                Node* node = find(paths[k - firstDevice]);
                if (!node || node->device->fd() != fds[k].fd) continue;
                std::vector<std::uint8_t> data;
                if (!node->device->readEvent(data)) continue;
                Report report{};
                std::copy_n(data.begin(), std::min(data.size(), report.size()), report.begin());
                bus.outputReport(paths[k - firstDevice], report, nowMs());
                bus.runDue(nowMs());
            }
        }
        bus.runDue(nowMs());
        if (stop.lifetimeMs && nowMs() >= stop.lifetimeMs) break;
    }
    m_Nodes.clear();
}

}  // namespace vkbd
