// One simulated keyboard: output reports in, timed effects out. It knows no
// transport and no clock: every effect carries its delay from the moment the
// report arrived, and whoever carries reports (a TCP bus, a kernel uhid
// device) schedules them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device_config.h"
#include "frame.h"

namespace vkbd {

struct Effect {
    enum class Kind {
        Input,      // the interface `iface.path` produces `report`
        Remove,     // the interface `iface.path` goes away
        Arrive,     // the interface `iface` appears
        SaveImage,  // the received image changed in a way worth keeping
    };
    Kind kind = Kind::Input;
    std::uint32_t delayMs = 0;
    InterfaceInfo iface;
    Report report{};
};

class CDeviceModel {
public:
    enum class Mode { Application, Bootloader, Gone };

    explicit CDeviceModel(DeviceConfig config);

    // The interfaces present when the device is plugged in.
    std::vector<InterfaceInfo> initialInterfaces() const;

    // One output report written to the interface `path`. Reports to an
    // interface that does not speak the protocol (another collection, or one
    // the device has just left) change nothing and produce nothing.
    std::vector<Effect> onOutputReport(const std::string& path, const Report& report);

    const DeviceConfig& config() const { return m_Config; }
    Mode mode() const { return m_Mode; }
    const std::vector<std::uint8_t>& receivedImage() const { return m_Image; }
    std::uint32_t requestCount() const { return m_RequestCount; }
    std::uint8_t protocolOptionsInUse() const { return m_OptionsInUse; }
    FrameError lastFrameError() const { return m_LastFrameError; }

private:
    const InterfaceInfo& activeInterface() const;
    std::vector<InterfaceInfo> applicationInterfaces() const;
    bool silenced(std::uint8_t command);
    ReplyContent answer(const Request& request, std::vector<Effect>& effects);
    std::vector<std::uint8_t> versionFields() const;
    void leave(std::vector<InterfaceInfo> gone, std::vector<InterfaceInfo> coming, std::uint32_t atMs,
               std::uint32_t arriveAfterMs, std::vector<Effect>& effects) const;

    DeviceConfig m_Config;
    Mode m_Mode = Mode::Application;
    std::string m_AppVersion;
    std::vector<std::uint8_t> m_Image;
    std::uint32_t m_ChunksAccepted = 0;
    std::map<std::uint32_t, std::uint32_t> m_ChunkFailuresSeen;
    std::uint32_t m_RequestCount = 0;
    bool m_Silent = false;
    bool m_Verified = false;
    std::uint8_t m_OptionsInUse = 0;
    FrameError m_LastFrameError = FrameError::None;
};

}  // namespace vkbd
