// What zapload4 and update agree on across the process boundary. Both programs include this
// header, so that each fact is written once: the keyboard the window looks for and names on
// the flasher's command line, the collection the flasher talks to, and the lead-ins of the
// flasher's lines that the window reads from its pipe.
#pragma once

#include <cstdint>
#include <string_view>

namespace contract {

// The keyboard's application interface.
inline constexpr std::uint16_t kKeyboardVendorId = 0x6C1D;
inline constexpr std::uint16_t kKeyboardProductId = 0x5200;

// The vendor top-level collection that carries the bootloader protocol's reports.
inline constexpr std::uint16_t kVendorUsagePage = 0x8C;
inline constexpr std::uint16_t kVendorUsage = 1;

// Lead-ins of the flasher's lines that the window reads. Each is the start of one of the
// flasher's messages, spelling included.
inline constexpr std::string_view kProgressMarker = "Process: %";
inline constexpr std::string_view kCompletedMarker = "Update completed";
inline constexpr std::string_view kVersionMarker = "Deveice Firmware Version: ";

}  // namespace contract
