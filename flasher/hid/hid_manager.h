// The list of HID devices the flasher may talk to: those with the application or bootloader IDs
// whose top-level collection is the vendor collection (usage page 0x8C, usage 1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "../base/flasher_settings.h"
#include "keyboard_contract.h"
#include "hid_backend.h"

namespace zapload {

using contract::kVendorUsage;
using contract::kVendorUsagePage;

// Device paths name the same interface whatever the letter case.
bool samePathIgnoringCase(const std::string& a, const std::string& b);

enum class DeviceMode : std::uint8_t { None = 0, Application = 1, Bootloader = 2 };

struct HidDeviceEntry {
    HidDeviceEntry* next = nullptr;
    std::string devicePath;
    std::unique_ptr<HidConnection> connection;  // the open device while isOpen
    bool isOpen = false;
    HidInterfaceInfo attributes;
    DeviceMode mode = DeviceMode::None;
    std::uint8_t modelByte = 0xAA;

    // Opens the device and decides its mode; false when it is not one of ours.
    bool open(HidBackend& backend, const FlasherSettings& settings);
    void close();

    // Writes one 33-byte request and reads one 33-byte reply into the 65-byte buffer reply.
    // 0 success, 2 time-out, 3 other failure.
    int transact(const std::uint8_t* request, std::uint8_t* reply);

    // Reads one more input report into a 65-byte buffer, which stays zero-filled when nothing
    // arrives within timeoutMs.
    void readReport(std::uint8_t* buffer, unsigned timeoutMs);
};

class CHidManager {
public:
    CHidManager(HidBackend& backend, const FlasherSettings& settings)
        : backend_(backend), settings_(settings) {}
    virtual ~CHidManager() { removeAll(); }
    CHidManager(const CHidManager&) = delete;
    CHidManager& operator=(const CHidManager&) = delete;

    // Drops vanished devices, then adds the present ones that match.
    void refresh();
    // Adds one path if it is not listed yet and opens and matches it.
    void addDevice(const std::string& path);
    void removeAll();

    HidDeviceEntry* head = nullptr;
    HidDeviceEntry* lastAdded = nullptr;
    std::uint32_t deviceCount = 0;

protected:
    virtual HidDeviceEntry* createEntry(const std::string& path);
    virtual void deleteEntry(HidDeviceEntry* entry);

private:
    HidBackend& backend_;
    const FlasherSettings& settings_;
};

}  // namespace zapload
