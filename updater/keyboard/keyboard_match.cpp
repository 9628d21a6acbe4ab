/*
 * Opens each present HID interface in turn and skips any that fails to open, to give IDs, or to
 * match. An ID match records its path and clears the found flag. Only a vendor-page collection
 * returns the device, still open, with the flag at 1. Other opened interfaces close as `device`
 * leaves scope.
 */
#include "keyboard_match.h"

namespace updater {

std::unique_ptr<OpenHidInterface> findKeyboard(HidInterfaceList& interfaces,
                                               std::wstring& devicePath, int& keyboardFound) {
    for (const std::wstring& path : interfaces.presentInterfaces()) {
        auto device = interfaces.open(path);
        if (!device) {
            continue;
        }
        const auto ids = device->readIds();
        if (!ids || ids->vendorId != kKeyboardVendorId || ids->productId != kKeyboardProductId) {
            continue;
        }
        devicePath = path;
        interfaces.debugLine(L"m_DevicePath:" + path + L"\n");
        keyboardFound = 0;
        const auto collection = device->readCollection();
        if (collection && collection->usagePage == contract::kVendorUsagePage &&
            collection->usage == contract::kVendorUsage) {
            keyboardFound = 1;
            return device;
        }
    }
    return nullptr;
}

}  // namespace updater
