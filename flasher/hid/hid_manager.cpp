/*
 * Keeps a singly linked list of opened, matched HID interfaces, owned through head. refresh first
 * unlinks and frees entries whose paths no longer probe, then offers each listed path to
 * addDevice. addDevice skips paths already listed (letter case ignored), opens the rest, and
 * appends only those whose IDs and vendor collection match the settings. deviceCount and lastAdded
 * follow every change, and lastAdded is cleared whenever an entry is removed.
 */
#include "hid_manager.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace zapload {

bool samePathIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // Only ASCII letters fold; bytes above 0x7F compare as they are.
        auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
    });
}

bool HidDeviceEntry::open(HidBackend& backend, const FlasherSettings& settings) {
    if (devicePath.empty()) return false;
    connection = backend.open(devicePath);
    if (!connection) return false;
    isOpen = true;
    attributes = connection->info();
    const bool vendorCollection =
        attributes.usagePage == kVendorUsagePage && attributes.usage == kVendorUsage;
    const auto& apps = settings.appProductIds;
    // Bootloader IDs are checked first, so a device whose IDs match both sets counts as
    // Bootloader.
    if (vendorCollection && attributes.vendorId == settings.bootVendorId &&
        attributes.productId == settings.bootProductId) {
        mode = DeviceMode::Bootloader;
    } else if (vendorCollection && attributes.vendorId == settings.appVendorId &&
               std::find(apps.begin(), apps.end(), attributes.productId) != apps.end()) {
        mode = DeviceMode::Application;
    } else {
        close();
        return false;
    }
    // The switch to bounded I/O comes only after matching, so interfaces that are not ours are
    // closed without it.
    if (!connection->reopenForAsyncIo()) {
        close();
        return false;
    }
    return true;
}

void HidDeviceEntry::close() {
    connection.reset();
    isOpen = false;
}

int HidDeviceEntry::transact(const std::uint8_t* request, std::uint8_t* reply) {
    if (!isOpen) return kIoFailed;
    // Replies queued from earlier exchanges are dropped, so the read below gets the answer to this
    // request.
    connection->discardInput();
    int result = connection->writeReport(request, 1000);
    if (result != kIoOk) return result;
    std::uint8_t report[kReportSize];
    // report is seeded from reply so it never holds unset bytes; reply changes only after a
    // successful read, so a failure leaves it as it was.
    std::memcpy(report, reply, kReportSize);
    result = connection->readReport(report, 1000);
    if (result != kIoOk) return result;
    std::memcpy(reply, report, kReportSize);
    // Bytes 33 to 64 of the 65-byte buffer are zeroed.
    std::memset(reply + kReportSize, 0, 65 - kReportSize);
    return kIoOk;
}

void HidDeviceEntry::readReport(std::uint8_t* buffer, unsigned timeoutMs) {
    std::memset(buffer, 0, 65);
    if (!isOpen) return;
    std::uint8_t report[kReportSize] = {};
    if (connection->readReport(report, timeoutMs) == kIoOk) std::memcpy(buffer, report, kReportSize);
}

HidDeviceEntry* CHidManager::createEntry(const std::string& path) {
    auto* entry = new (std::nothrow) HidDeviceEntry;
    if (entry != nullptr) entry->devicePath = path;
    return entry;
}

void CHidManager::deleteEntry(HidDeviceEntry* entry) {
    if (entry->isOpen) entry->close();
    delete entry;
}

void CHidManager::refresh() {
    HidDeviceEntry** link = &head;
    // link points at the pointer holding the current entry, so unlinking rewrites head or the
    // previous entry's next in the same way.
    while (HidDeviceEntry* entry = *link) {
        if (backend_.probe(entry->devicePath)) {
            link = &entry->next;
            continue;
        }
        entry->close();
        *link = entry->next;
        --deviceCount;
        lastAdded = nullptr;
        deleteEntry(entry);
    }

    std::vector<std::string> paths;
    backend_.listInterfaces(paths);
    // A failed enumeration still hands over what it listed before it failed.
    for (const std::string& path : paths) addDevice(path);
}

void CHidManager::addDevice(const std::string& path) {
    for (HidDeviceEntry* e = head; e != nullptr; e = e->next) {
        if (samePathIgnoringCase(e->devicePath, path)) return;
    }
    HidDeviceEntry* entry = createEntry(path);
    if (entry == nullptr) return;
    if (!entry->open(backend_, settings_)) {
        deleteEntry(entry);
        return;
    }
    HidDeviceEntry** tail = &head;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = entry;
    ++deviceCount;
    lastAdded = entry;
}

void CHidManager::removeAll() {
    while (HidDeviceEntry* entry = head) {
        head = entry->next;
        deleteEntry(entry);
    }
    lastAdded = nullptr;
    deviceCount = 0;
}

}  // namespace zapload
