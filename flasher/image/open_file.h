// Opening a firmware file. Only a regular file is read: a FIFO or a device node could hold the
// open or a read forever, and neither holds a firmware image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace zapload {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens path (UTF-8 on Windows) for reading as bytes, without waiting on anything. Nothing when
// it cannot be opened, is not a regular file or is longer than maxLength bytes; otherwise the
// file, with length set to its length at the time it was opened.
FileHandle openFirmwareFile(const std::string& path, std::uint64_t maxLength, std::uint64_t& length);

}  // namespace zapload
