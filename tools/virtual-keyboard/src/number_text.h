// Unsigned numbers written as digits, for the command line and the trace reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace vkbd {

// Reads digits in base 10 or 16 (no sign, no prefix) as a value of at most limit. False for
// anything else, an empty text and a value past the limit included.
inline bool parseDigits(std::string_view digits, int base, std::uint64_t limit, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 20) return false;
    std::uint64_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        if (v > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) return false;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    value = v;
    return true;
}

}  // namespace vkbd
