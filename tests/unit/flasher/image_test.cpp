/*
 * Unit tests for the raw firmware path. They check the JAM CRC-32 value and the walk over the info
 * block after the magic, which yields a model name and a model byte. They also check loadFirmware,
 * which reads a file by path, picks a reader from the last three characters of the name and fills
 * FirmwareInfo and FirmwareImage. Images are built in memory as byte vectors, and TempDir writes
 * them to disk so that loadFirmware reads real files. RecordingConsole captures err and out, so
 * each test can check the exact message printed, or that nothing was printed.
 */
#include <gtest/gtest.h>

#include "base/messages.h"
#include "image/crc32_jam.h"
#include "image/file_bytes.h"
#include "image/firmware_loader.h"
#include "test_files.h"

namespace zapload {
namespace {

using test::TempDir;

// Narrows each int literal to uint8_t, so character and numeric literals can share one list.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> v;
    for (int b : list) v.push_back(static_cast<std::uint8_t>(b));
    return v;
}

// Appends only the 8 magic characters, not the terminating null of the array, then the bytes of
// after. Nesting one call inside another, as the "first magic wins" case does, gives an image that
// holds two magics.
std::vector<std::uint8_t> withMagic(std::vector<std::uint8_t> prefix, std::initializer_list<int> after) {
    const char magic[] = "ABabJDFW";
    prefix.insert(prefix.end(), magic, magic + 8);
    for (int b : after) prefix.push_back(static_cast<std::uint8_t>(b));
    return prefix;
}

// "123456789" gives 0x340BC6D9, the bitwise NOT of the standard CRC-32 check value 0xCBF43926, so
// the result has no final inversion. Empty input returns the initial register 0xFFFFFFFF
// unchanged.
TEST(Crc32Jam, CheckValueAndEmptyInput) {
    const std::uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(crc32Jam(digits, 9), 0x340BC6D9u);
    EXPECT_EQ(crc32Jam(nullptr, 0), 0xFFFFFFFFu);
}

// Records as the cases trace them: a tag byte, then a length L that counts itself, then L - 1
// value bytes. For example {9, 3, 0xEE, 0xEE, 3, 2, 0x33} skips two bytes after tag 9 and then
// reads 0x33 as the model byte. Tag 3 always consumes three bytes, and names stop at a null or at
// the end of the image.
TEST(InfoBlock, Records) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> image;
        std::string model;
        std::uint8_t modelByte;
    } cases[] = {
        {"magic alone has no block", withMagic({}, {}), "", 0xAA},
        {"one byte after the magic: empty block", withMagic({}, {0}), "", 0xAA},
        {"model byte", withMagic({1, 2, 3}, {3, 2, 0x5A, 0}), "", 0x5A},
        {"model byte 0 is ignored by the loader, kept here", withMagic({}, {3, 7, 0, 0}), "", 0x00},
        {"model name", withMagic({}, {1, 4, 'K', 'B', '1', 0}), "KB1", 0xAA},
        {"name cut at image end", withMagic({}, {1, 9, 'K', 'B'}), "KB", 0xAA},
        {"later record wins, tag 3 is three bytes whatever its length",
         withMagic({}, {3, 9, 0x11, 3, 2, 0x22, 1, 3, 'A', 'B', 0}), "AB", 0x22},
        {"unknown tag skipped by L - 1", withMagic({}, {9, 3, 0xEE, 0xEE, 3, 2, 0x33}), "", 0x33},
        {"length 0 makes the length byte the next tag", withMagic({}, {7, 0, 3, 0x44}), "", 0xAA},
        {"first magic wins", withMagic(withMagic({}, {3, 2, 0x61, 0}), {3, 2, 0x62, 0}), "", 0x61},
    };
    for (const auto& c : cases) {
        FirmwareInfo info;
        // The byte starts at 0 so that the 0xAA expected wherever no tag 3 is read must have been
        // written by readInfoBlock itself.
        info.modelByte = 0;
        readInfoBlock(c.image.data(), static_cast<std::uint32_t>(c.image.size()), info);
        EXPECT_EQ(info.modelName, c.model) << c.name;
        EXPECT_EQ(info.modelByte, c.modelByte) << c.name;
    }
}

// Trace of the full block: tag 4 with length 5 skips 1, 2, 3, 4. Tag 3 with length 2 sets the
// model byte to 9. Tag 1 with length 200 names "AB", cut at the end of the image. No prefix can
// therefore yield a name longer than two characters.
TEST(InfoBlock, TruncatedRecordsNeverReadPastTheImage) {
    // Every prefix of a block: the walk must stop at the end (the sanitizer build checks reads).
    auto full = withMagic({}, {4, 5, 1, 2, 3, 4, 3, 2, 9, 1, 200, 'A', 'B'});
    // n runs from 0 to the full size inclusive, so the cases include the empty image and cuts
    // inside the magic itself.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        std::vector<std::uint8_t> part(full.begin(), full.begin() + static_cast<long>(n));
        FirmwareInfo info;
        readInfoBlock(part.data(), static_cast<std::uint32_t>(part.size()), info);
        EXPECT_LE(info.modelName.size(), 2u);
        // Only the whole image reaches both the model byte and the complete name.
        if (n == full.size()) {
            EXPECT_EQ(info.modelName, "AB");
            EXPECT_EQ(info.modelByte, 9);
        }
    }
}

// A .bin file is taken whole as the image. For raw files imageCheck equals the CRC and the
// protocol mask stays 0. Tag 3 sets the model byte, and tag 1 with length 7 gives the six-letter
// name ended by its null.
TEST(LoadFirmware, RawImage) {
    TempDir dir;
    auto image = withMagic(bytes({0x10, 0x20}), {3, 2, 0x5A, 1, 7, 'K', 'O', 'R', 'V', 'E', 'L', 0});
    auto path = dir.write("fw.bin", image);
    FirmwareInfo info;
    FirmwareImage fw;
    RecordingConsole console;
    ASSERT_TRUE(loadFirmware(path, info, fw, console));
    EXPECT_EQ(fw.imageLength, image.size());
    EXPECT_EQ(std::vector<std::uint8_t>(fw.imageData.begin(), fw.imageData.begin() + fw.imageLength), image);
    EXPECT_EQ(fw.imageCrc, crc32Jam(image.data(), image.size()));
    EXPECT_EQ(fw.imageCheck, fw.imageCrc);
    EXPECT_EQ(fw.modelByte, 0x5A);
    EXPECT_EQ(fw.protocolMask, 0);
    EXPECT_EQ(info.modelName, "KORVEL");
    EXPECT_EQ(console.err + console.out, "");
}

// Unlike readInfoBlock, the loader keeps its default 0xAA when tag 3 carries 0.
TEST(LoadFirmware, RawModelByteZeroKeepsDefault) {
    TempDir dir;
    auto path = dir.write("fw.bin", withMagic({}, {3, 7, 0, 0}));
    FirmwareInfo info;
    FirmwareImage fw;
    RecordingConsole console;
    ASSERT_TRUE(loadFirmware(path, info, fw, console));
    EXPECT_EQ(fw.modelByte, 0xAA);
}

// An empty path, a path that does not exist (a written name with "-" appended) and a zero-byte
// file are each refused without printing to err.
TEST(LoadFirmware, RefusedFiles) {
    TempDir dir;
    const std::string empty = dir.write("empty.bin", std::vector<std::uint8_t>{});
    const struct {
        std::string path;
    } cases[] = {
        {""},                                   // no -f option
        {dir.write("x", std::string()) + "-"},  // does not exist
        {empty},                                // nothing to write
    };
    for (const auto& c : cases) {
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        EXPECT_FALSE(loadFirmware(c.path, info, fw, console)) << c.path;
        EXPECT_EQ(console.err, "") << c.path;
    }
}

// Only regular files are read; anything else is refused at once, whichever reader the name
// chooses.
TEST(LoadFirmware, OnlyRegularFilesAreRead) {
    TempDir dir;
    // The folder is taken as the parent of a file that TempDir has written.
    std::filesystem::path folder = std::filesystem::path(dir.write("x", std::string())).parent_path();
    std::vector<std::string> paths;
    for (const char* name : {"fw.bin", "fw.hex", "fw.jfw"}) {
        std::filesystem::create_directory(folder / (std::string("dir-") + name));
        paths.push_back((folder / (std::string("dir-") + name)).string());
#if !defined(_WIN32)
        // A character device that reads as empty, and one that never ends.
        for (const char* device : {"/dev/null", "/dev/zero"}) {
            // device + 5 skips "/dev/", giving names such as "null-fw.bin".
            auto link = folder / (std::string(device + 5) + "-" + name);
            std::filesystem::create_symlink(device, link);
            paths.push_back(link.string());
        }
#endif
    }
    for (const auto& path : paths) {
        // readFileBytes must return no value for the same paths that loadFirmware refuses.
        EXPECT_FALSE(readFileBytes(path, kMaxImageLength).has_value()) << path;
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        EXPECT_FALSE(loadFirmware(path, info, fw, console)) << path;
        // Only names ending in "hex" expect the HEX read-failure message; the raw and container
        // readers refuse silently.
        const bool hex = path.size() >= 3 && path.compare(path.size() - 3, 3, "hex") == 0;
        EXPECT_EQ(console.err, hex ? kMsgHexReadFailed : "") << path;
    }
}

// Names outside any ANSI code page: the loader takes UTF-8 and, on Windows, opens the file by
// its UTF-16 name.
TEST(LoadFirmware, NamesOutsideTheAnsiCodePage) {
    TempDir dir;
    std::filesystem::path folder = std::filesystem::path(dir.write("x", std::string())).parent_path();
    const std::vector<std::uint8_t> image = withMagic({9, 8, 7}, {1, 7, 'K', 'O', 'R', 'V', 'E', 'L', 0});
    // The first name is in CJK characters. The second holds a code point above U+FFFF, which needs
    // a surrogate pair in UTF-16.
    for (const char8_t* name : {u8"\u56FA\u4EF6 \u6587\u4EF6.bin", u8"\U0001F600 fw.bin"}) {
        std::filesystem::path path = folder / std::filesystem::path(name);
        {
            // The inner scope closes the stream, so the file is complete before it is loaded.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        }
        std::u8string utf8 = path.u8string();
        // Copies the UTF-8 bytes unchanged into a plain string, which is the form loadFirmware
        // takes.
        std::string narrow(utf8.begin(), utf8.end());
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        ASSERT_TRUE(loadFirmware(narrow, info, fw, console)) << narrow;
        EXPECT_EQ(fw.imageData, image);
        EXPECT_EQ(info.modelName, "KORVEL");
    }
}

TEST(LoadFirmware, ImageLargerThanThePercentageAllowsIsRefused) {
    TempDir dir;
    // An image of exactly kMaxImageLength bytes loads; one byte more is refused.
    for (std::uint32_t size : {kMaxImageLength, kMaxImageLength + 1}) {
        std::string path = dir.write("big.bin", std::vector<std::uint8_t>(size, 0x5A));
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        EXPECT_EQ(loadFirmware(path, info, fw, console), size == kMaxImageLength) << size;
    }
}

// The reader is chosen by a case-sensitive match on the last three characters, with no dot
// required. "abcjfw" goes to the container reader, "fw.HEX" and "fw.JFW" are read raw, and "ex",
// shorter than three characters, is raw as well. Only the raw reader accepts this text.
TEST(LoadFirmware, DispatchByTheLastThreeCharacters) {
    TempDir dir;
    // Text that is neither a valid HEX file nor a container: the reader chosen shows in the result.
    const std::string text = "no records here\n";
    const struct {
        const char* name;
        bool loads;
        const char* message;
    } cases[] = {
        {"fw.hex", false, kMsgHexNoSection},  // no record read: image byte 0 is 0
        {"fw.HEX", true, ""},                 // raw
        {"fw.bin", true, ""},
        {"fw.jfw", false, ""},  // not a container
        {"abcjfw", false, ""},
        {"fw.JFW", true, ""},
        {"ex", true, ""},
    };
    for (const auto& c : cases) {
        auto path = dir.write(c.name, text);
        FirmwareInfo info;
        FirmwareImage fw;
        RecordingConsole console;
        EXPECT_EQ(loadFirmware(path, info, fw, console), c.loads) << c.name;
        EXPECT_EQ(console.err, c.message) << c.name;
    }
}

}  // namespace
}  // namespace zapload
