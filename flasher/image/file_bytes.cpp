#include "file_bytes.h"

#include <cstdio>

namespace zapload {

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path,
                                                       std::uint64_t maxLength) {
    if (path.empty()) return std::nullopt;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::optional<std::vector<std::uint8_t>> result;
    // Read in blocks rather than trusting a seek: the length is whatever actually arrives.
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[65536];
    bool tooLong = false;
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, file);
        if (got == 0) break;
        if (bytes.size() + got > maxLength) {
            tooLong = true;
            break;
        }
        bytes.insert(bytes.end(), block, block + got);
    }
    if (!tooLong && !std::ferror(file)) result = std::move(bytes);
    std::fclose(file);
    return result;
}

}  // namespace zapload
