/*
 * Tests for the Intel HEX reader. loadHexImage turns record text into a FirmwareImage and returns
 * a kHex result code, HexLineReader splits text into lines under a length limit, and loadFirmware
 * uses both for names ending in "hex" and prints their messages. Records come from rec, which
 * computes a correct checksum unless a case writes the line by hand. Most images open with a
 * section table at offset 0 whose NVM type sets the gap fill byte, and a missing or malformed
 * table gives kHexNoSectionTable.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "base/messages.h"
#include "image/crc32_jam.h"
#include "image/firmware_loader.h"
#include "image/hex_lines.h"
#include "image/intel_hex.h"
#include "test_files.h"

namespace zapload {
namespace {

using test::TempDir;

// One record line, checksum computed here.
std::string rec(int type, unsigned offset, std::vector<std::uint8_t> data) {
    // The sum covers the count, both address bytes, the type and every data byte. For example
    // rec(1, 0, {}) sums to 1 and gets checksum 0xFF, giving ":00000001FF".
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) + static_cast<unsigned>(type);
    char head[16];
    std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset, static_cast<unsigned>(type));
    std::string line = head;
    for (auto b : data) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", b);
        line += h;
        sum += b;
    }
    char c[4];
    // The mask turns 0x100, the result for a sum of 0, into 00. The buffer holds two digits, the
    // newline and the null.
    std::snprintf(c, sizeof c, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + c;
}

// Both records carry a 16-bit value in two data bytes. As the Placement cases trace it, a type 04
// value is the upper half of a linear address, so 4 gives 0x40000, while a type 02 value is
// multiplied by 16.
std::string linearBase(unsigned base) { return rec(4, 0, {static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base)}); }
std::string segmentBase(unsigned base) { return rec(2, 0, {static_cast<std::uint8_t>(base >> 8), static_cast<std::uint8_t>(base)}); }

// Section table at image offset 0 naming the NVM type.
std::string sectionTable(std::uint32_t nvm) {
    // As the Failures cases trace it, each table entry is a type byte and a 16-bit little-endian
    // length, and the next entry starts 3 + length bytes further on. This table has one type 2
    // entry of length 4 holding the NVM type little-endian, then a 0 byte that ends the table.
    return rec(0, 0, {2, 4, 0, static_cast<std::uint8_t>(nvm), static_cast<std::uint8_t>(nvm >> 8),
                      static_cast<std::uint8_t>(nvm >> 16), static_cast<std::uint8_t>(nvm >> 24), 0});
}

struct HexLoad {
    int result;
    FirmwareImage image;
};

std::vector<std::uint8_t> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Runs the reader on bytes in memory, with no file or console involved.
HexLoad loadHex(const std::string& text) {
    HexLoad r;
    r.result = loadHexImage(bytesOf(text), r.image);
    return r;
}

// The fixtures hold an info block, so each one must also yield the model name and model byte 0x5A.
TEST(IntelHex, FilesMadeByRealTools) {
    const struct {
        const char* hex;
        const char* expected;
    } cases[] = {
        {"objcopy-linear.hex", "objcopy-linear.expected"},    // type 04 records, base 0x0800 masked away
        {"srec-segment-ff.hex", "srec-segment-ff.expected"},  // type 02 records, gap of NVM type 0x2000
        {"srec-segment-00.hex", "srec-segment-00.expected"},  // the same gap with NVM type 0x2C0
    };
    for (const auto& c : cases) {
        auto expected = test::readAll(test::fixtureDir() / "hex" / c.expected);
        ASSERT_FALSE(expected.empty()) << c.expected;
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        ASSERT_TRUE(loadFirmware((test::fixtureDir() / "hex" / c.hex).string(), info, fw, console)) << c.hex;
        ASSERT_EQ(fw.imageLength, expected.size()) << c.hex;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), fw.imageData.begin())) << c.hex;
        EXPECT_EQ(fw.imageCrc, crc32Jam(expected.data(), expected.size())) << c.hex;
        EXPECT_EQ(fw.imageCheck, fw.imageCrc);
        EXPECT_EQ(info.modelName, "KORVEL") << c.hex;
        EXPECT_EQ(fw.modelByte, 0x5A) << c.hex;
        EXPECT_EQ(console.err, "");
    }
}

// The gap below 0x20 shows the fill byte: 0x00 for NVM types 0x2C0 and 0x3C0, and 0xFF for 0x2000
// to 0x4000. The length 0x21 is one past the only data byte.
TEST(IntelHex, FillByteFollowsNvmType) {
    const struct {
        std::uint32_t nvm;
        std::uint8_t fill;
    } cases[] = {{0x2C0, 0x00}, {0x3C0, 0x00}, {0x2000, 0xFF}, {0x3000, 0xFF}, {0x4000, 0xFF}};
    for (const auto& c : cases) {
        HexLoad r = loadHex(sectionTable(c.nvm) + rec(0, 0x20, {0xAB}));
        ASSERT_EQ(r.result, kHexLoaded) << c.nvm;
        EXPECT_EQ(r.image.imageLength, 0x21u);
        EXPECT_EQ(r.image.imageData[0x1F], c.fill) << c.nvm;
        EXPECT_EQ(r.image.imageData[0x20], 0xAB);
    }
}

// The table record alone stores 8 bytes at 0, so a length of 8 means no other record was stored.
// The buffer ends at 0x20000: base 1 plus 0xFFF0 plus 16 bytes reaches it exactly, and 17 bytes
// are dropped whole. A segment value of 0x1000 times 16 plus 0x10 gives 0x10010.
TEST(IntelHex, Placement) {
    const std::string table = sectionTable(0x2C0);
    const struct {
        const char* name;
        std::string records;
        std::uint32_t length;
        std::uint32_t at;  // where 0xCC must stand, if anywhere
        bool stored;
    } cases[] = {
        {"linear 0x20000 is dropped", linearBase(2) + rec(0, 0, {0xCC}), 8, 0, false},
        {"linear 0x40000 lands at 0 + 0x10", linearBase(4) + rec(0, 0x10, {0xCC}), 0x11, 0x10, true},
        {"16 bytes ending at the buffer end are stored",
         linearBase(1) + rec(0, 0xFFF0, std::vector<std::uint8_t>(16, 0xCC)), 0x20000, 0x1FFFF, true},
        {"17 bytes running past it are dropped",
         linearBase(1) + rec(0, 0xFFF0, std::vector<std::uint8_t>(17, 0xCC)), 8, 0x1FFF0, false},
        {"segment base times 16 plus offset", segmentBase(0x1000) + rec(0, 0x10, {0xCC}), 0x10011, 0x10010, true},
        {"segment address beyond the buffer dropped", segmentBase(0x2000) + rec(0, 0, {0xCC}), 8, 0, false},
        // The length is the end of the highest stored byte, whatever the order of the records.
        {"records out of order", rec(0, 0x100, {0xCC}) + rec(0, 0x50, {0x11}), 0x101, 0x100, true},
        {"an address record moving back", rec(0, 0x100, {0xCC}) + linearBase(0), 0x101, 0x100, true},
        {"type 02 after type 04 is ignored, bad checksum and all",
         linearBase(0) + ":020000021000FF\n" + rec(0, 0x30, {0xCC}), 0x31, 0x30, true},
        {"end-of-file record does not stop the reading", rec(1, 0, {}) + rec(0, 0x40, {0xCC}), 0x41, 0x40, true},
        {"other record types ignored", rec(3, 0, {1, 2, 3, 4}) + rec(5, 0, {1, 2, 3, 4}), 8, 0, false},
        {"count 0 data record ignored", rec(0, 0x80, {}), 8, 0, false},
        {"lines without a colon ignored", "hello\n\n  :\n" + rec(0, 0x20, {0xCC}), 0x21, 0x20, true},
    };
    for (const auto& c : cases) {
        HexLoad r = loadHex(table + c.records);
        ASSERT_EQ(r.result, kHexLoaded) << c.name;
        EXPECT_EQ(r.image.imageLength, c.length) << c.name;
        if (c.stored) {
            EXPECT_EQ(r.image.imageData[c.at], 0xCC) << c.name;
        }
        // Counting 0xCC over the whole buffer proves that a dropped record leaves no part of
        // itself anywhere.
        EXPECT_EQ(std::count(r.image.imageData.begin(), r.image.imageData.end(), 0xCC) > 0, c.stored) << c.name;
    }
}

TEST(IntelHex, Failures) {
    const std::string table = sectionTable(0x2000);
    // The two lines differ by one trailing 'F'. The shorter one loads, and the longer one fails.
    const std::string longRest = ":01002000CC13" + std::string(4095 - 4, 'F') + "\n";
    const std::string tooLongRest = ":01002000CC13" + std::string(4096 - 4, 'F') + "\n";
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"wrong checksum after the end record", table + rec(1, 0, {}) + ":0100200011CC\n", kHexReadFailed},
        {"wrong address record checksum", linearBase(0).substr(0, 13) + "00\n" + table, kHexReadFailed},
        {"data shorter than its count", table + ":04002000AABB\n", kHexReadFailed},
        {"a field that would overflow its buffer", table + tooLongRest, kHexReadFailed},
        {"a field that just fits", table + longRest, kHexLoaded},
        {"first byte 0", rec(0, 0, {0, 2, 4}), kHexNoSectionTable},
        {"no records", "", kHexNoSectionTable},
        {"table without type 2", rec(0, 0, {1, 1, 0, 0xEE, 0}), kHexNoSectionTable},
        {"table walking past 256", rec(0, 0, {1, 0xFD, 0}) + rec(0, 0x100, {2, 4, 0, 0xC0, 2, 0, 0}), kHexNoSectionTable},
        {"type 2 just before 256", rec(0, 0, {1, 0xFC, 0}) + rec(0, 0xFF, {2, 4, 0, 0xC0, 2, 0, 0}), kHexLoaded},
        {"unknown NVM type", sectionTable(0x1234), kHexUnknownNvmType},
    };
    // The end record does not stop reading, so the bad checksum after it still fails. The address
    // record keeps its first 13 characters and gets "00" in place of its checksum 0xFA. The last
    // Failures cases trace the table rules: a next entry at 0x100 is refused, and one at 0xFF is
    // accepted.
    for (const auto& c : cases) EXPECT_EQ(loadHex(c.text).result, c.result) << c.name;
}

TEST(IntelHex, EveryLineEndGivesTheSameImage) {
    // Records spread over the image, so that a file read as one line would lose all but the
    // first and end with another length.
    const std::string text = sectionTable(0x2000) + rec(0, 0x20, {0xCC, 0xCD}) + linearBase(1) +
                             rec(0, 0x10, {0x11}) + rec(1, 0, {});
    // Replaces every line feed in the text with the line end under test.
    auto withEnds = [&](const std::string& end) {
        std::string out;
        for (char ch : text) out += ch == '\n' ? end : std::string(1, ch);
        return out;
    };
    HexLoad lf = loadHex(text);
    ASSERT_EQ(lf.result, kHexLoaded);
    // A linear base of 1 plus offset 0x10 puts the byte at 0x10010, so the length is 0x10011.
    ASSERT_EQ(lf.image.imageLength, 0x10011u);
    // "\n\r" and "\r\r\n" leave empty lines between records, which are skipped like any line
    // without a colon.
    for (const char* end : {"\r", "\r\n", "\n\r", "\r\r\n"}) {
        HexLoad r = loadHex(withEnds(end));
        ASSERT_EQ(r.result, kHexLoaded) << testing::PrintToString(std::string(end));
        EXPECT_EQ(r.image.imageLength, lf.image.imageLength) << testing::PrintToString(std::string(end));
        EXPECT_EQ(r.image.imageData, lf.image.imageData) << testing::PrintToString(std::string(end));
    }
    // A carriage return inside a record ends it there: the record is cut and its checksum
    // missing, as a line feed at the same place would leave it.
    EXPECT_EQ(loadHex(sectionTable(0x2C0) + ":01002000CC\r13\n").result, kHexReadFailed);
}

// A line without an end is refused as soon as it passes the limit, not looked at to its end.
TEST(IntelHex, LineReaderStopsAtTheLimit) {
    const struct {
        std::size_t length;
        bool refused;
    } cases[] = {{kMaxHexLine, false}, {kMaxHexLine + 1, true}, {20 * kMaxHexLine, true}};
    for (const auto& c : cases) {
        const auto bytes = bytesOf(std::string(c.length, 'F') + "\n:00\n");
        HexLineReader reader(bytes);
        std::string line;
        auto result = reader.next(line);
        if (c.refused) {
            EXPECT_EQ(result, HexLineReader::Result::Refused) << c.length;
            // Even a line twenty times the limit leaves the reader at kMaxHexLine + 1, so reading
            // stopped as soon as the limit was passed.
            EXPECT_EQ(reader.position(), kMaxHexLine + 1) << c.length;
        } else {
            EXPECT_EQ(result, HexLineReader::Result::Line);
            EXPECT_EQ(line.size(), c.length);
            EXPECT_EQ(reader.next(line), HexLineReader::Result::Line);
            EXPECT_EQ(line, ":00");
            EXPECT_EQ(reader.next(line), HexLineReader::Result::End);
        }
    }
}

// HEX files are held to the image size bound of the other formats.
TEST(IntelHex, FileLengthBound) {
    TempDir dir;
    const std::string records = sectionTable(0x2C0) + rec(0, 0x20, {0xCC});
    for (std::uint32_t length : {kMaxImageLength, kMaxImageLength + 1}) {
        // Blank lines pad the file to its length; they hold no record.
        const std::string path = dir.write("big.hex", records + std::string(length - records.size(), '\n'));
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        EXPECT_EQ(loadFirmware(path, info, fw, console), length == kMaxImageLength) << length;
        // A HEX file over the bound fails with the HEX read-failure message, as does a missing
        // file below.
        EXPECT_EQ(console.err, length == kMaxImageLength ? "" : "Error\xA3\xA1Reading hex file failed!") << length;
    }
    // A file that is not there is a file that cannot be read.
    FirmwareInfo info;
    FirmwareImage fw;
    RecordingConsole console;
    EXPECT_FALSE(loadFirmware((dir.path() / "none.hex").string(), info, fw, console));
    EXPECT_EQ(console.err, "Error\xA3\xA1Reading hex file failed!");
}

// Each message is compared byte for byte, so a trailing newline added by the loader would fail the
// test. A bad checksum with no table reports a read failure, while empty text reports a missing
// section table.
TEST(IntelHex, LoaderMessagesHaveNoLineEnd) {
    TempDir dir;
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {sectionTable(0x1234), "Error:Unknown NVM type of hex file\xA3\xA1"},
        {":0100200011CC\n", "Error\xA3\xA1Reading hex file failed!"},
        {"", "Error: Get section information failed!"},
    };
    for (const auto& c : cases) {
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        EXPECT_FALSE(loadFirmware(dir.write("fw.hex", c.text), info, fw, console));
        EXPECT_EQ(console.err, c.message);
    }
}

}  // namespace
}  // namespace zapload
