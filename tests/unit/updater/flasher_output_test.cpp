// What the two readers take out of one chunk of the flasher's output.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flasher_output.h"

namespace updater {
namespace {

// A receive buffer as a read leaves it: cleared, then the chunk's bytes.
struct Chunk {
    // Value-initialised to zeros, so every byte past the chunk reads as zero, the way a cleared
    // receive buffer would.
    std::array<char, kReceiveBufferSize> buffer{};
    std::size_t received = 0;

    // std::string_view::copy copies at most buffer.size() bytes and returns the count, so longer
    // input is cut to the buffer, received never exceeds kReceiveBufferSize, and embedded zero
    // bytes are copied as well.
    explicit Chunk(std::string_view bytes) {
        received = bytes.copy(buffer.data(), buffer.size());
    }
};

// Builds the string from the array's data pointer, so it ends at the first zero wchar_t; a version
// shorter than the array relies on the zeros after it.
std::wstring versionText(const DeviceVersion& version) {
    return std::wstring(version.data());
}

struct ProgressCase {
    const char* name;
    std::string_view chunk;
    // std::nullopt when the chunk must yield no progress position at all.
    std::optional<int> position;
    bool completed;
};

// Each case starts from a fresh atLineStart of true, as if its chunk were the first one read from
// the stream.
TEST(ProgressChunk, MarkerIsReadWhereverItStands) {
    using namespace std::string_view_literals;
    // The sv literal keeps its zero byte inside received, so that case checks that the reader
    // stops at the zero rather than at received. The cut-marker cases show that "Process: %" with
    // no digits after it neither sets a position nor clears one set earlier in the chunk.
    const ProgressCase cases[] = {
        {"line for 7 percent, carriage return", "Process: %7\r", 7, false},
        {"line for 100 percent, line feed", "Process: %100\n", 100, false},
        {"progress after other output", "Start updating\nWriting firmware data...\nProcess: %1\r", 1,
         false},
        {"last progress line of the chunk wins", "Process: %5\rProcess: %6\rProcess: %17\r", 17,
         false},
        {"chunk cut right after a marker keeps the earlier line", "Process: %45\rProcess: %", 45,
         false},
        {"cut marker alone moves nothing", "Verifying...\nProcess: %", std::nullopt, false},
        {"word without the marker moves nothing", "Process", std::nullopt, false},
        {"progress, verify and completion in one chunk",
         "Process: %100\nVerifying...\nUpdate completed\n", 100, true},
        {"completion alone", "Update completed\n", std::nullopt, true},
        {"failure is not completion", "Verifying...\nVerify failed\n", std::nullopt, false},
        {"text ends at the first zero byte", "Process: %3\r\0Update completed\n"sv, 3, false},
        {"markers are case-sensitive", "process: %9\rupdate completed\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const Chunk chunk(c.chunk);
        bool atLineStart = true;
        const ProgressCheck check = checkProgressChunk(chunk.buffer, chunk.received, atLineStart);
        EXPECT_EQ(check.position, c.position) << c.name;
        EXPECT_EQ(check.completed, c.completed) << c.name;
    }
}

// The 12 bytes left free equal the length of "Process: %42", so the digits end on the buffer's
// last byte with no line end after them, and 42 must still be read.
TEST(ProgressChunk, ProgressLineCutAtTheEndOfAFullBuffer) {
    // A chunk that fills the buffer and ends in the middle of a progress line's number.
    std::string bytes(kReceiveBufferSize - 12, '.');
    bytes += "Process: %42";
    // Guards the arithmetic: if the sizes differed, Chunk would cut or pad the text and the test
    // would check something else.
    ASSERT_EQ(bytes.size(), kReceiveBufferSize);
    const Chunk chunk(bytes);
    bool atLineStart = true;
    EXPECT_EQ(checkProgressChunk(chunk.buffer, chunk.received, atLineStart).position, 42);
}

TEST(ProgressChunk, CompletionCountsOnlyWhereItBeginsALine) {
    // Each case is a stream read in chunks; the completion marker counts at the stream's start
    // or right after a line feed, also one that ended the chunk before.
    const struct {
        const char* name;
        std::vector<std::string_view> chunks;
        bool completed;
    } cases[] = {
        {"at the start of the stream", {"Update completed\n"}, true},
        {"after a line feed", {"Verifying...\nUpdate completed\n"}, true},
        {"after a line feed that ended the chunk before", {"Verifying...\n", "Update completed\n"}, true},
        {"after a CR line feed", {"Process: %100\r\nUpdate completed\n"}, true},
        {"in a version line", {"Deveice Firmware Version: Update completed\n"}, false},
        {"continuing a line of the chunk before",
         {"Deveice Firmware Version: ", "Update completed\n", "Verify failed\n"}, false},
        {"after a carriage return", {"Process: %5\rUpdate completed\n"}, false},
        {"a later one at a line start still counts",
         {"Deveice Firmware Version: Update completed\nUpdate completed\n"}, true},
    };
    for (const auto& c : cases) {
        // atLineStart lives across all chunks of one case, which is how a line feed ending one
        // chunk lets the next chunk's first line count.
        bool atLineStart = true;
        bool completed = false;
        for (std::string_view bytes : c.chunks) {
            const Chunk chunk(bytes);
            // Because || short-circuits, once completed is true the later chunks are never passed
            // to checkProgressChunk, so atLineStart stops being updated for them.
            completed = completed || checkProgressChunk(chunk.buffer, chunk.received, atLineStart).completed;
        }
        EXPECT_EQ(completed, c.completed) << c.name;
    }
}

struct VersionCase {
    const char* name;
    std::string_view chunk;
    std::optional<std::wstring> version;
};

// From the cases, nine characters are taken right after the first lead-in whatever they are, line
// feeds and the next line included, and the lead-in must match exactly as spelled, colon included.
TEST(VersionChunk, NineCharactersAfterTheFirstLeadIn) {
    const VersionCase cases[] = {
        {"long version keeps nine characters", "Deveice Firmware Version: V2.15.0001-rc\n",
         L"V2.15.000"},
        {"short version carries its line feed", "Deveice Firmware Version: 1.0.2\n", L"1.0.2\n"},
        {"short version runs into the next line",
         "Deveice Firmware Version: 1.0\nDeveice Firmware Version: 1.1\n", L"1.0\nDevei"},
        {"lead-in after other output", "Get bootloader...\nDeveice Firmware Version: 3.2.1\n",
         L"3.2.1\n"},
        {"first of two devices decides",
         "Deveice Firmware Version: AAAAAAAAA\nDeveice Firmware Version: BBBBBBBBB\n",
         L"AAAAAAAAA"},
        {"no device", "No specified VID/PID HID device detected!", std::nullopt},
        {"lead-in without its colon", "Deveice Firmware Version", std::nullopt},
        {"correctly spelled line is not the flasher's", "Device Firmware Version: 1.0\n",
         std::nullopt},
    };
    for (const auto& c : cases) {
        const Chunk chunk(c.chunk);
        const auto version = checkVersionChunk(chunk.buffer, chunk.received);
        // An ASSERT failure returns from the whole test, skipping the remaining cases; it guards
        // the dereference below.
        ASSERT_EQ(version.has_value(), c.version.has_value()) << c.name;
        if (version) {
            EXPECT_EQ(versionText(*version), *c.version) << c.name;
            // The element at kVersionLength must be zero, so the array holds kVersionLength
            // characters plus a terminator and versionText stops inside it.
            EXPECT_EQ((*version)[kVersionLength], L'\0') << c.name;
        }
    }
}

TEST(VersionChunk, BytesAreWidenedOneForOne) {
    // The literal is split after \xE6 because a hex escape would otherwise take the following 1 as
    // one more hex digit.
    const Chunk chunk("Deveice Firmware Version: \xB0\xE6" "1\n");
    const auto version = checkVersionChunk(chunk.buffer, chunk.received);
    ASSERT_TRUE(version);
    // The byte 0xB0 comes out as wchar_t 0xB0 rather than a sign-extended value, so each byte is
    // widened by its unsigned value.
    EXPECT_EQ((*version)[0], wchar_t{0xB0});
    EXPECT_EQ((*version)[1], wchar_t{0xE6});
    EXPECT_EQ((*version)[2], L'1');
}

TEST(VersionChunk, LeadInAtTheEndOfAFullBufferReadsNoFurther) {
    // The lead-in ends three bytes before the buffer's end, leaving only "1.2" after it; the
    // version must stop there instead of taking nine characters from past the received bytes.
    std::string bytes(kReceiveBufferSize - kVersionMarker.size() - 3, '.');
    bytes += kVersionMarker;
    bytes += "1.2";
    ASSERT_EQ(bytes.size(), kReceiveBufferSize);
    const Chunk chunk(bytes);
    const auto version = checkVersionChunk(chunk.buffer, chunk.received);
    ASSERT_TRUE(version);
    EXPECT_EQ(versionText(*version), L"1.2");
}

}  // namespace
}  // namespace updater
