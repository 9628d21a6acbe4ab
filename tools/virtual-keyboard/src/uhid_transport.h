// The simulated keyboards as kernel HID devices (Linux, /dev/uhid): every interface present
// on the bus is one uhid device, so that hidraw, hidapi and udev see it as they would the
// keyboard on USB. The device model behind it is the same as on the TCP bus.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "uhid_device.h"
#include "stop_conditions.h"
#include "virtual_bus.h"

namespace vkbd {

class CUhidTransport : public CBusListener {
public:
    CUhidTransport();

    // Makes a kernel device of every interface present on the bus now.
    bool start(const CVirtualBus& bus, std::string& error);
    // Carries reports between the kernel and the bus until a stop condition holds; the
    // devices are removed when it returns.
    void run(CVirtualBus& bus, const StopConditions& stop);

    void onInputReport(const std::string& path, const Report& report) override;
    void onArrive(const InterfaceInfo& iface) override;
    void onRemove(const std::string& path) override;

private:
    struct Node {
        InterfaceInfo iface;
        std::unique_ptr<CUhidDevice> device;
        std::uint32_t typeEveryMs = 0;  // typed on: the next report is due at nextKeyMs
        std::uint64_t nextKeyMs = 0;
        unsigned keyStep = 0;
    };

    std::uint64_t nowMs() const;
    bool add(const InterfaceInfo& iface, std::string& error);
    Node* find(const std::string& path);
    const DeviceConfig* applicationOf(const InterfaceInfo& iface) const;
    std::optional<std::uint64_t> nextKeyDueMs() const;
    void typeKey(Node& node, std::uint64_t now);
    void typeDue(std::uint64_t now);

    std::chrono::steady_clock::time_point m_Start;
    const CVirtualBus* m_Bus = nullptr;
    std::vector<Node> m_Nodes;
};

}  // namespace vkbd
