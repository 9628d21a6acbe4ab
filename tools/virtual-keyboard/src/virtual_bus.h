// The set of simulated keyboards and the interfaces they currently show,
// with the effects of their reports scheduled in time. Single-threaded and
// driven by the caller's clock (milliseconds from any origin), so that a
// transport decides how to wait and a test can step time by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_model.h"

namespace vkbd {

class CBusListener {
public:
    virtual ~CBusListener() = default;
    virtual void onInputReport(const std::string& path, const Report& report) = 0;
    virtual void onArrive(const InterfaceInfo& iface) = 0;
    virtual void onRemove(const std::string& path) = 0;
    // Every open handle of the interface fails from now on, though the interface stays listed
    // (a replayed trace plays a failed transfer this way).
    virtual void onDisconnect(const std::string& /*path*/) {}
};

// What a transport serves: the simulated keyboards, or a replayed trace.
class CBusModel {
public:
    virtual ~CBusModel() = default;
    // A host lists the interfaces; false when the listing fails.
    virtual bool list(std::uint64_t nowMs, std::vector<InterfaceInfo>& interfaces) = 0;
    virtual bool probe(const std::string& path, std::uint64_t nowMs) = 0;
    virtual bool open(const std::string& path, std::uint64_t nowMs) = 0;
    virtual void outputReport(const std::string& path, const Report& report, std::uint64_t nowMs) = 0;
    virtual std::optional<std::uint64_t> nextDueMs() const = 0;
    virtual void runDue(std::uint64_t nowMs) = 0;
};

class CVirtualBus : public CBusModel {
public:
    // Receives each line of the report log, without its line feed.
    using LogSink = std::function<void(const std::string& line)>;

    CVirtualBus(std::vector<DeviceConfig> devices, CBusListener& listener, LogSink log = {});

    // Present interfaces in the order in which they appeared.
    std::vector<InterfaceInfo> interfaces() const;
    bool isPresent(const std::string& path) const;

    bool list(std::uint64_t, std::vector<InterfaceInfo>& interfaces) override {
        interfaces = this->interfaces();
        return true;
    }
    bool probe(const std::string& path, std::uint64_t) override { return isPresent(path); }
    bool open(const std::string& path, std::uint64_t) override { return isPresent(path); }

    // An output report written to `path` at `nowMs`. Its effects are only
    // scheduled; runDue carries them out.
    void outputReport(const std::string& path, const Report& report, std::uint64_t nowMs) override;

    std::optional<std::uint64_t> nextDueMs() const override;
    void runDue(std::uint64_t nowMs) override;

    // Writes every device's received image to its file, if it has one.
    void saveImages();

    std::size_t deviceCount() const { return m_Devices.size(); }
    const CDeviceModel& device(std::size_t index) const { return *m_Devices[index]; }

private:
    struct Present {
        InterfaceInfo iface;
        std::size_t device;
    };
    struct Pending {
        std::size_t device;
        Effect effect;
    };

    void log(std::uint64_t nowMs, const std::string& what) const;
    void saveImage(std::size_t device) const;
    void apply(std::uint64_t nowMs, const Pending& pending);

    std::vector<std::unique_ptr<CDeviceModel>> m_Devices;
    std::vector<Present> m_Present;
    // Equal due times keep their insertion order, which keeps a reply ahead
    // of the removal scheduled with it.
    std::multimap<std::uint64_t, Pending> m_Schedule;
    CBusListener& m_Listener;
    LogSink m_Log;
};

std::string hexReport(const Report& report);

}  // namespace vkbd
