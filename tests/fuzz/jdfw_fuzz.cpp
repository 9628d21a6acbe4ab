// The JDFW container reader, through the loader as the flasher runs it on a file named *.jfw.
#include <cstring>

#include "cli/console.h"
#include "cli/messages.h"
#include "fuzz_support.h"
#include "image/firmware_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile file(".jfw");
    const std::string& path = file.write(data, size);

    zapload::RecordingConsole console;
    zapload::FirmwareInfo info;
    zapload::FirmwareImage image;
    const bool loaded = zapload::loadFirmware(path, info, image, console);

    // Only a version-2 header prints, and only its one diagnostic word, to standard output.
    FUZZ_CHECK(console.err.empty());
    FUZZ_CHECK(console.out.empty() || console.out == zapload::kMsgParseV2);
    if (loaded) {
        // The body is the file's tail exactly as stored, and its stored checksum holds.
        FUZZ_CHECK(image.imageLength > 0 && image.imageLength < size);
        FUZZ_CHECK(image.imageData.size() == image.imageLength);
        FUZZ_CHECK(std::memcmp(image.imageData.data(), data + (size - image.imageLength),
                               image.imageLength) == 0);
        FUZZ_CHECK(image.imageCrc == fuzz::referenceJamCrc(image.imageData.data(), image.imageLength));
        FUZZ_CHECK(image.protocolMask == 1);
        // The magic "jfw" is stored with its halves exchanged.
        FUZZ_CHECK(size >= 4 && data[0] == 0xA6 && data[1] == 0x66 && data[2] == 0x77);
        FUZZ_CHECK(data[3] == 0x10 || data[3] == 0x20);
    }
    return 0;
}
