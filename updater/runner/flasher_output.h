// What the updater recognises in the flasher's output, one chunk (one read) at a time.
//
// The flasher prints each message in one write, but a read may deliver several messages or
// start in the middle of the stream, so every marker is looked for where it stands in the
// chunk, never at a fixed offset.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "keyboard_contract.h"

namespace updater {

// Size of the receive buffer and of every read into it.
inline constexpr std::size_t kReceiveBufferSize = 2048;

using contract::kCompletedMarker;
using contract::kProgressMarker;
using contract::kVersionMarker;

// The keyboard's version as the confirmation box shows it: the first nine characters the
// flasher printed, then a terminating zero.
inline constexpr std::size_t kVersionLength = 9;
using DeviceVersion = std::array<wchar_t, kVersionLength + 1>;

// The text of a chunk: its bytes up to the first zero byte or the end of what was received.
std::string_view chunkText(std::span<const char> buffer, std::size_t received);

struct ProgressCheck {
    // The percentage of the chunk's last complete progress line; none when the chunk has none.
    std::optional<int> position;
    bool completed = false;
};

// The update reader's look at one chunk. `buffer` is the whole receive buffer, cleared before
// the read, `received` the bytes the read delivered. `atLineStart` tells whether the stream
// stood at the start of a line before the chunk (true for the reader's first chunk) and is
// left telling where it stands after it. The completion marker counts only where it begins a
// line, as the flasher's own does: the text a device reports (its version) stands after a
// lead-in on its line, so it cannot pass for the flasher's success.
ProgressCheck checkProgressChunk(std::span<const char> buffer, std::size_t received, bool& atLineStart);

// The version reader's look at one chunk: the nine bytes after the chunk's first version
// lead-in, each widened to a wide character; bytes past what arrived read as zero, so a
// shorter version carries its line end and zeros.
std::optional<DeviceVersion> checkVersionChunk(std::span<const char> buffer, std::size_t received);

}  // namespace updater
