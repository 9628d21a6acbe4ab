// The JDFW container reader, through the loader as the flasher runs it on a file named *.jfw,
// and against a second reading of the container written here from the format's rules: both
// must agree on whether it is sound and on the model, model byte, check words and body.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "fuzz_support.h"
#include "image/firmware_loader.h"

namespace {

struct Container {
    int version = 0;
    std::string model;
    std::uint8_t modelByte = 0xAA;
    std::uint32_t bodyCrc = 0, bodyCheck = 0, bodyLength = 0;
    std::size_t headerLength = 0;
};

enum class Role { Skip, Model, ModelByte, BodyCrc, BodyCheck, BodyLength, HeaderCrc };

// What a record holds, by the tables of the two header versions.
Role role(int version, std::uint8_t tag) {
    if (version == 1) {
        switch (tag) {
            case 1: return Role::Model;
            case 3: return Role::BodyCrc;
            case 4: return Role::BodyCheck;
            case 5: return Role::BodyLength;
            case 6: return Role::HeaderCrc;
            default: return Role::Skip;
        }
    }
    switch (tag) {
        case 1: return Role::Model;
        case 3: return Role::ModelByte;
        case 0xA1: return Role::BodyCrc;
        case 0xA2: return Role::BodyCheck;
        case 0xA3: return Role::BodyLength;
        case 0xA4: return Role::HeaderCrc;
        default: return Role::Skip;
    }
}

std::uint8_t decode(std::uint8_t b) { return static_cast<std::uint8_t>((b << 4) | (b >> 4)); }

std::uint32_t number(const std::vector<std::uint8_t>& d, std::size_t at, std::size_t n) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n && i < 4; ++i) v |= static_cast<std::uint32_t>(d[at + i]) << (8 * i);
    return v;
}

// Nothing when the container is not sound.
std::optional<Container> reference(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return std::nullopt;
    std::vector<std::uint8_t> d(size);
    for (std::size_t i = 0; i < size; ++i) d[i] = decode(data[i]);
    if (d[0] != 'j' || d[1] != 'f' || d[2] != 'w' || (d[3] != 1 && d[3] != 2)) return std::nullopt;
    Container c;
    c.version = d[3];
    const bool v1 = c.version == 1;
    std::size_t pos = 4;
    // Tag 0 ends either header; so does any tag above the version's last.
    std::optional<std::uint32_t> headerCrc;
    while (pos < size) {
        const std::uint8_t tag = d[pos];
        if (tag == 0 || tag > (v1 ? 6 : 0xA4)) break;
        if (pos + 2 > size || pos + 2 + d[pos + 1] > size) return std::nullopt;
        const std::size_t n = d[pos + 1], value = pos + 2;
        pos = value + n;
        switch (role(c.version, tag)) {
            case Role::Model:
                c.model.assign(reinterpret_cast<const char*>(&d[value]),
                               strnlen(reinterpret_cast<const char*>(&d[value]), n));
                break;
            case Role::ModelByte:
                if (n > 0) c.modelByte = d[value];
                break;
            case Role::BodyCrc: c.bodyCrc = number(d, value, n); break;
            case Role::BodyCheck: c.bodyCheck = number(d, value, n); break;
            case Role::BodyLength: c.bodyLength = number(d, value, n); break;
            case Role::HeaderCrc: headerCrc = number(d, value, n); break;
            case Role::Skip: break;
        }
        if (headerCrc) break;
    }
    if (!headerCrc) return std::nullopt;
    c.headerLength = pos;
    if (fuzz::referenceJamCrc(d.data(), pos - 6) != *headerCrc) return std::nullopt;
    if (c.headerLength + c.bodyLength != size) return std::nullopt;
    // The body's checksum is taken over the body as stored.
    if (fuzz::referenceJamCrc(data + c.headerLength, c.bodyLength) != c.bodyCrc) return std::nullopt;
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zapload::RecordingConsole console;
    zapload::FirmwareInfo info;
    zapload::FirmwareImage image;
    const bool loaded = zapload::loadFirmwareBytes(zapload::FirmwareFormat::Jdfw, {data, data + size}, info,
                                                    image, console);
    const auto expected = reference(data, size);

    // Only a version-2 header prints, and only its one diagnostic word, to standard output.
    const bool v2 = size >= 4 && data[0] == 0xA6 && data[1] == 0x66 && data[2] == 0x77 && data[3] == 0x20;
    FUZZ_CHECK(console.err.empty());
    FUZZ_CHECK(console.out == (v2 ? zapload::kMsgParseV2 : ""));
    // An empty body leaves nothing to write: refused after a sound read.
    FUZZ_CHECK(loaded == (expected && expected->bodyLength > 0));
    if (loaded) {
        FUZZ_CHECK(image.imageLength == expected->bodyLength);
        FUZZ_CHECK(image.imageData.size() == image.imageLength);
        FUZZ_CHECK(std::memcmp(image.imageData.data(), data + expected->headerLength, image.imageLength) == 0);
        FUZZ_CHECK(image.imageCrc == expected->bodyCrc);
        FUZZ_CHECK(image.imageCheck == expected->bodyCheck);
        FUZZ_CHECK(info.modelName == expected->model);
        FUZZ_CHECK(image.modelByte == (expected->version == 2 ? expected->modelByte : 0xAA));
        FUZZ_CHECK(image.protocolMask == 1);
    }
    return 0;
}
