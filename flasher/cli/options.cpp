#include "options.h"

#include "../base/char_class.h"
#include "../base/messages.h"

namespace zapload {

std::uint16_t parseHex16(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" counts as a prefix only when a digit follows; otherwise the 0 is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        hexDigit(text[i + 2]) >= 0) {
        i += 2;
    }
    // Unsigned arithmetic wraps, which keeps exactly the low 16 bits however long the text.
    std::uint16_t value = 0;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) break;
        value = static_cast<std::uint16_t>(value * 16u + static_cast<unsigned>(d));
    }
    return negative ? static_cast<std::uint16_t>(0u - value) : value;
}

void printHelp(Console& console) {
    console.error(kHelpText1);
    console.error(kHelpText2);
    console.error(kHelpText3);
    console.error(kHelpText4);
}

ParsedOptions parseOptions(int argc, const char* const* argv, FlasherSettings& settings,
                           Console& console) {
    ParsedOptions parsed;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') continue;
        // The value is the next argument, which is still examined in its own turn. An option
        // standing last has no value and is ignored.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        switch (arg[1]) {
            case 'b':
            case 'd': {
                if (arg.size() < 3 || (arg[2] != 'v' && arg[2] != 'p') || value == nullptr) break;
                std::uint16_t number = parseHex16(value);
                bool vendor = arg[2] == 'v';
                if (arg[1] == 'd') {
                    (vendor ? settings.appVendorId : settings.appProductIds[0]) = number;
                } else {
                    (vendor ? settings.bootVendorId : settings.bootProductId) = number;
                }
                break;
            }
            case 'f':
                if (value != nullptr) settings.firmwarePath = value;
                break;
            case 'h':
                printHelp(console);
                break;
            case 'v':
                console.error(kHelpText1);
                break;
            case 'r':
                parsed.listVersions = true;
                break;
            default:
                break;
        }
    }
    return parsed;
}

}  // namespace zapload
