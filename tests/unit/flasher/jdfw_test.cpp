/*
 * Tests for the container reader. Container encodes files independently of the reader, sound
 * builds a valid one of version 1 or 2, and load writes the bytes to a temporary file and runs
 * loadFirmware on it. The header is the magic, a version byte and tag-length-value records closed
 * by a header checksum record, each byte with its nibbles swapped, and the body follows as it is
 * stored. Most cases alter one part of a sound container and check whether loading succeeds, along
 * with the image, checksums, protocol mask and model byte it gives.
 */
#include <gtest/gtest.h>

#include "base/messages.h"
#include "fake_keyboard.h"  // referenceJamCrc
#include "image/firmware_loader.h"
#include "image/jdfw.h"
#include "test_files.h"

namespace zapload {
namespace {

using test::referenceJamCrc;
using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Little-endian: 0xCAFEF00D gives 0D F0 FE CA.
Bytes le32(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; }
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds containers the way a packaging tool would, independently of the reader.
struct Container {
    int version = 1;
    std::vector<std::pair<std::uint8_t, Bytes>> records;  // before the checksum record
    Bytes body;
    bool withHeaderCrc = true;
    // Added to the computed checksum, so any nonzero value writes a wrong header checksum.
    std::uint32_t headerCrcDelta = 0;
    // Bytes appended after the body, outside any length the header states.
    Bytes trailing;

    Bytes encode() const {
        Bytes decoded = {'j', 'f', 'w', static_cast<std::uint8_t>(version)};
        for (const auto& [tag, value] : records) {
            decoded.push_back(tag);
            decoded.push_back(static_cast<std::uint8_t>(value.size()));
            decoded.insert(decoded.end(), value.begin(), value.end());
        }
        if (withHeaderCrc) {
            // The checksum covers everything before its own record.
            Bytes crc = le32(referenceJamCrc(decoded) + headerCrcDelta);
            // The checksum record has tag 6 in version 1 and tag 0xA4 otherwise.
            decoded.push_back(version == 1 ? 6 : 0xA4);
            decoded.push_back(4);
            decoded.insert(decoded.end(), crc.begin(), crc.end());
        }
        Bytes stored;
        // Swaps the nibbles, so 0x6A is stored as 0xA6. This is why the plain bytes "jfw" are
        // refused as a magic.
        for (std::uint8_t b : decoded) stored.push_back(static_cast<std::uint8_t>((b >> 4) | (b << 4)));
        // The body is stored unswapped, as is any trailing data.
        stored.insert(stored.end(), body.begin(), body.end());
        stored.insert(stored.end(), trailing.begin(), trailing.end());
        return stored;
    }
};

// A sound container of the given version with a body of n bytes (stored form).
Container sound(int version, std::size_t n = 100) {
    Container c;
    c.version = version;
    // Body bytes follow i * 7 + 3 modulo 256: 3, 10, 17 and so on.
    for (std::size_t i = 0; i < n; ++i) c.body.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    const bool v1 = version == 1;
    // Version 1 uses tags 3, 4 and 5 for the body CRC, check value and body length. Version 2 uses
    // 0xA1 to 0xA3 for these and adds tag 3, holding model byte 0x5B.
    c.records = {{1, text("KORVEL")}, {2, text("notes")}};
    if (!v1) c.records.push_back({3, {0x5B}});
    c.records.push_back({std::uint8_t(v1 ? 3 : 0xA1), le32(referenceJamCrc(c.body))});
    c.records.push_back({std::uint8_t(v1 ? 4 : 0xA2), le32(0xCAFEF00D)});
    c.records.push_back({std::uint8_t(v1 ? 5 : 0xA3), le32(static_cast<std::uint32_t>(n))});
    return c;
}

struct Loaded {
    bool ok;
    FirmwareInfo info;
    FirmwareImage image;
    RecordingConsole console;
};

// The default name ends in "jfw", which selects the container reader.
Loaded load(const Bytes& file, const std::string& name = "fw.jfw") {
    TempDir dir;
    Loaded r;
    r.ok = loadFirmware(dir.write(name, file), r.info, r.image, r.console);
    return r;
}

// imageCheck comes from the check-value record rather than the CRC, and the protocol mask is 1.
// Version 1 has no model tag and keeps 0xAA, and only version 2 prints "parseV2FileHeader" to out.
TEST(Jdfw, SoundContainersOfBothVersions) {
    for (int version : {1, 2}) {
        Container c = sound(version);
        Loaded r = load(c.encode());
        ASSERT_TRUE(r.ok) << version;
        EXPECT_EQ(Bytes(r.image.imageData.begin(), r.image.imageData.begin() + r.image.imageLength), c.body);
        EXPECT_EQ(r.image.imageCrc, referenceJamCrc(c.body));
        EXPECT_EQ(r.image.imageCheck, 0xCAFEF00Du);
        EXPECT_EQ(r.image.protocolMask, 1);
        EXPECT_EQ(r.image.modelByte, version == 2 ? 0x5B : 0xAA);
        EXPECT_EQ(r.info.modelName, "KORVEL");
        EXPECT_EQ(r.console.out, version == 2 ? "parseV2FileHeader" : "");
        EXPECT_EQ(r.console.err, "");
    }
}

TEST(Jdfw, HeaderVariants) {
    const struct {
        const char* name;
        Container container;
        bool ok;
    } cases[] = {
        {"v2 tag 3 of two bytes: first is the model byte",
         [] { auto c = sound(2); c.records[2] = {3, {0x5B, 0x77}}; return c; }(), true},
        {"v2 skips tag 0x10 whole",
         [] { auto c = sound(2); c.records.insert(c.records.begin() + 1, {0x10, {6, 0xA4, 1, 2}}); return c; }(), true},
        {"v2 tag 4 read past",
         [] { auto c = sound(2); c.records.insert(c.records.begin(), {4, {1, 2, 3, 4}}); return c; }(), true},
        {"v1 ends at tag 0x10 and lacks a header checksum",
         [] { auto c = sound(1); c.records.insert(c.records.begin() + 1, {0x10, {}}); return c; }(), false},
        {"v2 ends at tag 0xA5", [] { auto c = sound(2); c.records.insert(c.records.begin(), {0xA5, {}}); return c; }(), false},
        {"short numbers fill the low bytes",
         [] { auto c = sound(1, 0x55); c.records[4] = {5, {0x55}}; return c; }(), true},
        {"long numbers give their first four bytes",
         [] { auto c = sound(1, 100); c.records[4] = {5, {100, 0, 0, 0, 9, 9}}; return c; }(), true},
        {"one trailing byte more", [] { auto c = sound(1); c.trailing = {0}; return c; }(), false},
        {"one body byte fewer", [] { auto c = sound(1); c.body.pop_back(); return c; }(), false},
        {"wrong header checksum", [] { auto c = sound(1); c.headerCrcDelta = 1; return c; }(), false},
        {"no header checksum", [] { auto c = sound(2); c.withHeaderCrc = false; return c; }(), false},
        {"version 3", [] { auto c = sound(1); c.version = 3; return c; }(), false},
        {"body checksum over the decoded body",
         [] {
             auto c = sound(1);
             Bytes decoded;
             for (auto b : c.body) decoded.push_back(static_cast<std::uint8_t>((b >> 4) | (b << 4)));
             c.records[2] = {3, le32(referenceJamCrc(decoded))};
             return c;
         }(), false},
        {"empty body", [] { return sound(1, 0); }(), false},
    };
    // Where a record is given a short value, as in {5, {0x55}} with a body of 0x55 bytes, the
    // value fills the low bytes of the number. A longer value contributes only its first four
    // bytes. The body CRC must be taken over the body as stored, so a CRC over the decoded body is
    // refused.
    for (const auto& c : cases) {
        Loaded r = load(c.container.encode());
        EXPECT_EQ(r.ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(r.image.modelByte, c.container.version == 2 ? 0x5B : 0xAA) << c.name;
        }
    }
}

TEST(Jdfw, MagicNotExchangedIsRefused) {
    Bytes file = sound(1).encode();
    file[0] = 'j';
    file[1] = 'f';
    file[2] = 'w';
    EXPECT_FALSE(load(file).ok);
}

TEST(Jdfw, EveryTruncationIsRefusedSafely) {
    // Headers and bodies that run past the file, at every length (reads checked by the sanitizers).
    for (int version : {1, 2}) {
        Bytes file = sound(version, 20).encode();
        for (std::size_t n = 0; n < file.size(); ++n) {
            // Every proper prefix of the file, from empty to one byte short, must be refused.
            EXPECT_FALSE(load(Bytes(file.begin(), file.begin() + static_cast<long>(n))).ok) << version << " " << n;
        }
    }
}

TEST(Jdfw, HugeBodyLengthsAreRefused) {
    // Lengths far beyond the file, up to the 32-bit limit: refused without reading past the file.
    for (std::uint32_t length : {0xFFFFFFFFu, 0x80000000u, 0xFFFFFFF0u, 17u}) {
        Container c = sound(1, 16);
        c.records[4] = {5, le32(length)};
        EXPECT_FALSE(load(c.encode()).ok) << length;
    }
}

}  // namespace
}  // namespace zapload
