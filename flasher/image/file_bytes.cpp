#include "file_bytes.h"

#include "open_file.h"

namespace zapload {

std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path,
                                                       std::uint64_t maxLength) {
    std::uint64_t length = 0;
    FileHandle file = openFirmwareFile(path, maxLength, length);
    if (!file) return std::nullopt;
    // Read in blocks rather than trusting the length alone: the length is whatever actually
    // arrives.
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(length));
    std::uint8_t block[65536];
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, file.get());
        if (got == 0) break;
        if (bytes.size() + got > maxLength) return std::nullopt;
        bytes.insert(bytes.end(), block, block + got);
    }
    if (std::ferror(file.get())) return std::nullopt;
    return bytes;
}

}  // namespace zapload
