#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zapload {

// Reads a whole file into memory unless it is longer than maxLength; nothing when it cannot be
// opened or read, or is too long (the length is checked before anything is allocated).
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path,
                                                       std::uint64_t maxLength);

}  // namespace zapload
