// The "ABabJDFW" information block of raw and Intel HEX images: any bytes, any length.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "image/firmware_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read one byte past the image is an AddressSanitizer report.
    std::vector<std::uint8_t> image(data, data + size);
    zapload::FirmwareInfo info;
    info.modelByte = 0;
    zapload::readInfoBlock(image.data(), static_cast<std::uint32_t>(image.size()), info);

    // A text value is one length byte long at most and is cut at its first zero.
    FUZZ_CHECK(info.modelName.size() <= 255);
    FUZZ_CHECK(info.modelName.find('\0') == std::string::npos);
    // Without the magic and one byte after it there is no block: nothing but the default.
    const bool hasMagic = size > 8 && [&] {
        for (std::size_t p = 0; p + 8 < size; ++p) {
            if (std::memcmp(data + p, "ABabJDFW", 8) == 0) return true;
        }
        return false;
    }();
    if (!hasMagic) {
        FUZZ_CHECK(info.modelName.empty());
        FUZZ_CHECK(info.modelByte == 0xAA);
    }
    return 0;
}
