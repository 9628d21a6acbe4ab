// The Intel HEX reader, through the loader as the flasher runs it on a file named *.hex.
#include "cli/console.h"
#include "cli/messages.h"
#include "fuzz_support.h"
#include "image/firmware_loader.h"
#include "image/intel_hex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::ScratchFile file(".hex");
    const std::string& path = file.write(data, size);

    zapload::RecordingConsole console;
    zapload::FirmwareInfo info;
    zapload::FirmwareImage image;
    const bool loaded = zapload::loadFirmware(path, info, image, console);

    if (loaded) {
        // Every byte sent and verified lies inside the 128 KiB image, and the check words
        // cover exactly those bytes.
        FUZZ_CHECK(image.imageLength > 0);
        FUZZ_CHECK(image.imageLength <= zapload::kHexBufferSize);
        FUZZ_CHECK(image.imageData.size() >= image.imageLength);
        const std::uint32_t crc = fuzz::referenceJamCrc(image.imageData.data(), image.imageLength);
        FUZZ_CHECK(image.imageCrc == crc);
        FUZZ_CHECK(image.imageCheck == crc);
        FUZZ_CHECK(image.protocolMask == 0);
        FUZZ_CHECK(console.err.empty());
    } else {
        // A refused file says why in one of the reader's own messages, or in none when it
        // was read but left nothing to write.
        const std::string& err = console.err;
        FUZZ_CHECK(err.empty() || err == zapload::kMsgHexUnknownNvm ||
                   err == zapload::kMsgHexReadFailed || err == zapload::kMsgHexNoSection);
    }
    FUZZ_CHECK(console.out.empty());
    return 0;
}
