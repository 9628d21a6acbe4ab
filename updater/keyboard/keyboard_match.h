// How the keyboard is recognised among the present HID interfaces: its vendor and product ID
// and a top-level collection in its vendor usage page. Its other interfaces carry the same
// IDs and are passed over.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "keyboard_contract.h"

namespace updater {

using contract::kKeyboardProductId;
using contract::kKeyboardVendorId;

struct HidIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

struct HidCollection {
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

// One opened HID interface; closing it is destroying it.
class OpenHidInterface {
public:
    virtual ~OpenHidInterface() = default;
    virtual std::optional<HidIds> readIds() = 0;
    virtual std::optional<HidCollection> readCollection() = 0;
};

// A platform's view of the present HID interfaces.
class HidInterfaceList {
public:
    virtual ~HidInterfaceList() = default;
    // Paths of every present HID interface, in the system's order; interfaces whose path
    // cannot be had are left out.
    virtual std::vector<std::wstring> presentInterfaces() = 0;
    // Opens the interface for reading and writing, shared; null when it cannot be opened.
    virtual std::unique_ptr<OpenHidInterface> open(const std::wstring& path) = 0;
    // A line for the debugger output.
    virtual void debugLine(const std::wstring& text) = 0;
};

// Walks the present interfaces in order and returns the first one that is the keyboard's,
// still open. Every interface with the keyboard's IDs becomes `devicePath` (and a debugger
// line) and resets `keyboardFound` to 0 before its collection is read; the keyboard's own
// interface sets it to 1. Interfaces with other IDs leave both untouched.
std::unique_ptr<OpenHidInterface> findKeyboard(HidInterfaceList& interfaces,
                                               std::wstring& devicePath, int& keyboardFound);

}  // namespace updater
