/*
 * Simulates a bus of keyboards. Each CDeviceModel is identified by its index in m_Devices, and
 * m_Present lists the interfaces currently visible, each with the index of its device.
 * outputReport passes a report to the owning model and files the effects it returns in m_Schedule
 * by due time. runDue applies due effects in time order: it forwards input reports, removes or
 * adds interfaces, and saves received images. Each effect is logged and passed to the listener.
 */
#include "virtual_bus.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace vkbd {

std::string hexReport(const Report& report) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(report.size() * 2);
    for (std::uint8_t b : report) {
        // High nibble first, in upper case: 0x0A becomes "0A".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

CVirtualBus::CVirtualBus(std::vector<DeviceConfig> devices, CBusListener& listener, LogSink log)
    : m_Listener(listener), m_Log(std::move(log)) {
    for (DeviceConfig& config : devices) {
        m_Devices.push_back(std::make_unique<CDeviceModel>(std::move(config)));
        // The initial interfaces are present from the start without any onArrive call, so
        // transports pick them up through interfaces().
        for (const InterfaceInfo& iface : m_Devices.back()->initialInterfaces())
            m_Present.push_back({iface, m_Devices.size() - 1});
    }
}

std::vector<InterfaceInfo> CVirtualBus::interfaces() const {
    std::vector<InterfaceInfo> list;
    for (const Present& p : m_Present) list.push_back(p.iface);
    return list;
}

bool CVirtualBus::isPresent(const std::string& path) const {
    return std::any_of(m_Present.begin(), m_Present.end(), [&](const Present& p) { return p.iface.path == path; });
}

void CVirtualBus::log(std::uint64_t nowMs, const std::string& what) const {
    if (m_Log) m_Log(std::to_string(nowMs) + " " + what);
}

void CVirtualBus::outputReport(const std::string& path, const Report& report, std::uint64_t nowMs) {
    // The report is logged even when its path is not present, in which case it is dropped.
    log(nowMs, "OUT " + path + " " + hexReport(report));
    auto it = std::find_if(m_Present.begin(), m_Present.end(), [&](const Present& p) { return p.iface.path == path; });
    if (it == m_Present.end()) return;
    const std::size_t device = it->device;
    for (Effect& effect : m_Devices[device]->onOutputReport(path, report))
        m_Schedule.emplace(nowMs + effect.delayMs, Pending{device, std::move(effect)});
}

std::optional<std::uint64_t> CVirtualBus::nextDueMs() const {
    if (m_Schedule.empty()) return std::nullopt;
    // The schedule is ordered by due time, so its first key is the earliest.
    return m_Schedule.begin()->first;
}

void CVirtualBus::runDue(std::uint64_t nowMs) {
    while (!m_Schedule.empty() && m_Schedule.begin()->first <= nowMs) {
        // Each entry is taken out before it is applied, so effects and listener callbacks may add
        // new entries safely. New entries due by nowMs run in this same call.
        auto node = m_Schedule.extract(m_Schedule.begin());
        apply(node.key(), node.mapped());
    }
}

void CVirtualBus::apply(std::uint64_t atMs, const Pending& pending) {
    const Effect& effect = pending.effect;
    switch (effect.kind) {
        case Effect::Kind::Input:
            // A report produced by an interface that has gone reaches nobody.
            if (!isPresent(effect.iface.path)) return;
            log(atMs, "IN " + effect.iface.path + " " + hexReport(effect.report));
            m_Listener.onInputReport(effect.iface.path, effect.report);
            break;
        case Effect::Kind::Remove: {
            auto it = std::find_if(m_Present.begin(), m_Present.end(),
                                   [&](const Present& p) { return p.iface.path == effect.iface.path; });
            // A removal of an interface that is already gone does nothing and is not logged.
            if (it == m_Present.end()) return;
            m_Present.erase(it);
            log(atMs, "REMOVE " + effect.iface.path);
            m_Listener.onRemove(effect.iface.path);
            break;
        }
        case Effect::Kind::Arrive:
            // A duplicate arrival is ignored, so a path is listed at most once.
            if (isPresent(effect.iface.path)) return;
            m_Present.push_back({effect.iface, pending.device});
            log(atMs, "ARRIVE " + effect.iface.path);
            m_Listener.onArrive(effect.iface);
            break;
        case Effect::Kind::SaveImage:
            saveImage(pending.device);
            break;
    }
}

void CVirtualBus::saveImage(std::size_t device) const {
    const CDeviceModel& model = *m_Devices[device];
    const std::string& path = model.config().saveImagePath;
    // Devices with no save path write nothing.
    if (path.empty()) return;
    // Written to a side file and renamed, so that a reader never sees half an image.
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const auto& image = model.receivedImage();
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        // On a write failure the image is not renamed into place and path keeps its previous
        // content.
        if (!out) return;
    }
    // The inner block closes the stream before the rename, so the renamed file is complete.
    std::rename(temp.c_str(), path.c_str());
}

void CVirtualBus::saveImages() {
    for (std::size_t i = 0; i < m_Devices.size(); ++i) saveImage(i);
}

}  // namespace vkbd
