// The flasher's option parser: the input is an argument list, arguments separated by zero bytes.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/flasher_settings.h"
#include "base/messages.h"
#include "cli/options.h"
#include "fuzz_support.h"

namespace {

// strtoull reads the same base-16 text; the flasher keeps the low 16 bits of the exact value,
// which strtoull only gives while the number fits 64 bits.
bool referenceHex16(const std::string& text, std::uint16_t& value) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(text.c_str(), &end, 16);
    if (errno == ERANGE) return false;
    value = static_cast<std::uint16_t>(n);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"zapload4"};
    std::string current;
    for (std::size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (args.size() < 64) args.push_back(current);
    // Each argument in a block of exactly its own size, so that reading past one is a report.
    std::vector<std::vector<char>> storage;
    std::vector<const char*> argv;
    storage.reserve(args.size());
    for (const std::string& a : args) {
        storage.emplace_back(a.c_str(), a.c_str() + a.size() + 1);
        argv.push_back(storage.back().data());
    }

    zapload::FlasherSettings settings;
    zapload::RecordingConsole console;
    const auto parsed =
        zapload::parseOptions(static_cast<int>(argv.size()), argv.data(), settings, console);

    // What each option leaves is decided by its last occurrence that has a value; an
    // independent reading of the same list must agree.
    std::string path;
    bool list = false;
    std::uint16_t ids[4] = {};
    bool idsKnown[4] = {true, true, true, true};
    std::string expectedErr;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-') continue;
        const bool hasValue = i + 1 < args.size();
        switch (a[1]) {
            case 'f':
                if (hasValue) path = args[i + 1];
                break;
            case 'r': list = true; break;
            case 'h':
                expectedErr += std::string(zapload::kHelpText1) + zapload::kHelpText2 +
                               zapload::kHelpText3 + zapload::kHelpText4;
                break;
            case 'v': expectedErr += zapload::kHelpText1; break;
            case 'd':
            case 'b':
                if (a.size() >= 3 && (a[2] == 'v' || a[2] == 'p') && hasValue) {
                    const int slot = (a[1] == 'd' ? 0 : 2) + (a[2] == 'v' ? 0 : 1);
                    idsKnown[slot] = referenceHex16(args[i + 1], ids[slot]);
                }
                break;
            default: break;
        }
    }
    FUZZ_CHECK(settings.firmwarePath == path);
    FUZZ_CHECK(parsed.listVersions == list);
    FUZZ_CHECK(console.err == expectedErr);
    FUZZ_CHECK(console.out.empty());
    const std::uint16_t got[4] = {settings.appVendorId, settings.appProductIds[0],
                                  settings.bootVendorId, settings.bootProductId};
    for (int k = 0; k < 4; ++k) FUZZ_CHECK(!idsKnown[k] || got[k] == ids[k]);
    FUZZ_CHECK(settings.appProductIds[1] == 0 && settings.appProductIds[2] == 0);
    return 0;
}
