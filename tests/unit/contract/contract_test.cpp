// The window reads the flasher's own lines: each lead-in it looks for starts the flasher's
// message, and the window's readers take from the flasher's printed bytes what they must.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

#include "base/console.h"
#include "base/messages.h"
#include "flasher_command.h"
#include "flasher_output.h"
#include "keyboard_contract.h"

namespace {

// The receive buffer as one read leaves it.
struct Chunk {
    // The buffer is zero-filled, and string_view::copy stops at the buffer's size, so bytes past
    // the end are cut off and received counts only what was copied.
    std::array<char, updater::kReceiveBufferSize> buffer{};
    std::size_t received = 0;
    explicit Chunk(std::string_view bytes) { received = bytes.copy(buffer.data(), buffer.size()); }
};

// The progress lead-in is checked against what the console really writes with a number filled in,
// not only against the message text, since formatting could change how the line starts.
TEST(Contract, EachMarkerStartsTheFlashersMessage) {
    zapload::RecordingConsole console;
    console.error(zapload::kMsgProgress, 42);
    EXPECT_TRUE(console.err.starts_with(contract::kProgressMarker)) << console.err;
    EXPECT_TRUE(std::string_view(zapload::kMsgProgressDone).starts_with(contract::kProgressMarker));
    EXPECT_TRUE(std::string_view(zapload::kMsgUpdateCompleted).starts_with(contract::kCompletedMarker));
    EXPECT_TRUE(std::string_view(zapload::kMsgVersion).starts_with(contract::kVersionMarker));
}

// Four progress-related lines arrive in one chunk. The reader must report the last position (100,
// from the done line) and see the completed line in the same call; atLineStart starts true because
// the chunk begins a fresh line.
TEST(Contract, WindowReadsWhatTheFlasherPrints) {
    zapload::RecordingConsole console;
    console.error(zapload::kMsgVersion, "1.01");
    const Chunk version(console.err);
    const auto read = updater::checkVersionChunk(version.buffer, version.received);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(std::wstring(read->data(), 4), L"1.01");

    console.err.clear();
    console.error(zapload::kMsgProgress, 57);
    console.error(zapload::kMsgProgressDone, 100);
    console.error(zapload::kMsgVerifying);
    console.error(zapload::kMsgUpdateCompleted);
    const Chunk progress(console.err);
    bool atLineStart = true;
    const auto check = updater::checkProgressChunk(progress.buffer, progress.received, atLineStart);
    EXPECT_EQ(check.position, 100);
    EXPECT_TRUE(check.completed);
}

TEST(Contract, CommandLinesNameTheKeyboardsIds) {
    const std::wstring ids = L" -dv 6c1d -dp 5200";
    // Ties the lowercase hex in the expected text to the contract's IDs, so changing either one
    // breaks the build rather than only this comparison.
    static_assert(contract::kKeyboardVendorId == 0x6C1D && contract::kKeyboardProductId == 0x5200);
    EXPECT_TRUE(updater::versionCommandLine(L"C:\\u").ends_with(L" -r" + ids));
    EXPECT_TRUE(updater::updateCommandLine(L"C:\\u", L"f.bin").ends_with(L"\"f.bin\"" + ids));
}

}  // namespace
