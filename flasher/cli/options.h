// Reading the command line into the settings.
#pragma once

#include <cstdint>
#include <string_view>

#include "../base/console.h"
#include "../base/flasher_settings.h"

namespace zapload {

struct ParsedOptions {
    bool listVersions = false;  // -r was given
};

// Reads a number as base-16 text (leading white space, an optional sign and 0x prefix, up to
// the first non-digit) and keeps the low 16 bits of its exact value.
std::uint16_t parseHex16(std::string_view text);

// One pass over argv[1..argc-1]. -h and -v print when met.
ParsedOptions parseOptions(int argc, const char* const* argv, FlasherSettings& settings,
                           Console& console);

void printHelp(Console& console);

}  // namespace zapload
