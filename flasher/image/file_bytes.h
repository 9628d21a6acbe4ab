#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zapload {

// Reads a whole regular file into memory unless it is longer than maxLength; nothing when it
// cannot be opened or read, is not a regular file, or is too long. The length the file has when
// opened is checked before anything is allocated, and what is read is counted against the limit
// too, as a file may grow while it is read.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path,
                                                       std::uint64_t maxLength);

}  // namespace zapload
