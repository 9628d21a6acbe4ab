// Turning a firmware file into the image to write.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../base/console.h"
#include "../base/flasher_settings.h"

namespace zapload {

// What the loader hands to the update driver besides the image itself.
struct FirmwareInfo {
    std::string modelName;         // the model the device must report; empty when none is named
    std::uint8_t modelByte = 0xAA;
};

enum class FirmwareFormat { Raw, IntelHex, Jdfw };

// A JDFW container when the name ends in "jfw", Intel HEX when it ends in "hex", raw otherwise.
FirmwareFormat formatOfName(const std::string& name);

// Turns a firmware file's bytes into the image. True when image holds something to write.
bool loadFirmwareBytes(FirmwareFormat format, std::vector<std::uint8_t> bytes, FirmwareInfo& info,
                       FirmwareImage& image, Console& console);

// Loads the file named by path: a JDFW container when the name ends in "jfw", Intel HEX when
// it ends in "hex", a raw image otherwise. True when image holds something to write.
bool loadFirmware(const std::string& path, FirmwareInfo& info, FirmwareImage& image,
                  Console& console);

// Looks for the "ABabJDFW" information block and takes the model name and model byte from it.
void readInfoBlock(const std::uint8_t* image, std::uint32_t length, FirmwareInfo& info);

}  // namespace zapload
