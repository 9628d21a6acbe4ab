// The window's readers of the flasher's output: the read loop over a pipe that delivers the
// input in pieces of fuzzed sizes with fuzzed time-outs between them, and both readers' checks
// on every chunk. The pieces' sizes and the time-outs come from the input's end, the text from
// its front.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "flasher_output.h"
#include "fuzz_support.h"
#include "read_loop.h"

namespace {

using updater::ChunkVerdict;
using updater::LoopEnd;
using updater::WaitOutcome;

class FuzzedPipe : public updater::ChunkSource {
public:
    explicit FuzzedPipe(FuzzedDataProvider& in) : in_(in) {}

    void startRead(std::span<char> buffer) override {
        // One read at a time, each into a buffer cleared for it.
        FUZZ_CHECK(!outstanding_);
        FUZZ_CHECK(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }));
        outstanding_ = true;
        buffer_ = buffer;
        ++reads;
    }

    WaitOutcome waitForRead(std::uint32_t timeoutMs, std::size_t& received) override {
        FUZZ_CHECK(outstanding_);
        // The first wait is long enough for the flasher to start; every later one is short.
        FUZZ_CHECK(timeoutMs == (waits++ == 0 ? 1000u : 300u));
        if (in_.remaining_bytes() == 0 || in_.ConsumeIntegralInRange<int>(0, 3) == 0) {
            ++timeouts;
            return WaitOutcome::TimedOut;
        }
        const std::size_t want = in_.ConsumeIntegralInRange<std::size_t>(1, buffer_.size());
        const std::string chunk = in_.ConsumeBytesAsString(want);
        if (chunk.empty()) {
            ++timeouts;
            return WaitOutcome::TimedOut;
        }
        std::memcpy(buffer_.data(), chunk.data(), chunk.size());
        received = chunk.size();
        outstanding_ = false;
        return WaitOutcome::Completed;
    }

    void cancelRead() override {
        FUZZ_CHECK(outstanding_);
        outstanding_ = false;
        ++cancels;
    }

    bool outstanding() const { return outstanding_; }
    int reads = 0, waits = 0, timeouts = 0, cancels = 0;

private:
    FuzzedDataProvider& in_;
    std::span<char> buffer_;
    bool outstanding_ = false;
};

class FakePause : public updater::LoopClock {
public:
    bool pause(std::uint32_t ms) override {
        FUZZ_CHECK(ms == 200);
        return true;
    }
};

void checkProgress(std::span<const char> buffer, std::size_t received, bool& completed, bool& atLineStart) {
    const std::string_view text = updater::chunkText(buffer, received);
    FUZZ_CHECK(text.size() <= received && text.find('\0') == std::string_view::npos);
    const bool lineStartBefore = atLineStart;
    const updater::ProgressCheck check = updater::checkProgressChunk(buffer, received, atLineStart);
    if (check.position) {
        // A position comes only from the digits after a progress marker, three at most.
        FUZZ_CHECK(text.find(updater::kProgressMarker) != std::string_view::npos);
        FUZZ_CHECK(*check.position >= -99 && *check.position <= 999);
    }
    // Completion: the marker where a line begins, at the chunk's start only when the stream
    // stood at a line start before it.
    bool atALineStart = false;
    for (std::size_t at = text.find(updater::kCompletedMarker); at != std::string_view::npos;
         at = text.find(updater::kCompletedMarker, at + 1)) {
        atALineStart = atALineStart || (at == 0 ? lineStartBefore : text[at - 1] == '\n');
    }
    FUZZ_CHECK(check.completed == atALineStart);
    FUZZ_CHECK(atLineStart == (buffer[received - 1] == '\n'));
    completed = check.completed;
}

void checkVersion(std::span<const char> buffer, std::size_t received, bool& found) {
    const std::string_view text = updater::chunkText(buffer, received);
    const auto version = updater::checkVersionChunk(buffer, received);
    const std::size_t at = text.find(updater::kVersionMarker);
    FUZZ_CHECK(version.has_value() == (at != std::string_view::npos));
    found = version.has_value();
    if (!version) return;
    // The nine bytes after the marker, widened; what did not arrive reads as zero.
    const std::size_t start = at + updater::kVersionMarker.size();
    for (std::size_t i = 0; i < updater::kVersionLength; ++i) {
        const std::size_t pos = start + i;
        const unsigned char expected = pos < received ? static_cast<unsigned char>(buffer[pos]) : 0;
        FUZZ_CHECK((*version)[i] == static_cast<wchar_t>(expected));
    }
    FUZZ_CHECK((*version)[updater::kVersionLength] == 0);
}

// One reader's loop over the input: it ends on its marker or after its allowance, with no
// read left outstanding.
void runReader(const std::uint8_t* data, std::size_t size, bool progressReader) {
    FuzzedDataProvider in(data, size);
    FuzzedPipe pipe(in);
    FakePause pause;
    std::array<char, updater::kReceiveBufferSize> buffer{};
    bool markerSeen = false;
    bool atLineStart = true;
    const LoopEnd end = updater::runReadLoop(
        pipe, pause, buffer, [&](std::span<const char> b, std::size_t received) {
            FUZZ_CHECK(received >= 1 && received <= b.size());
            if (progressReader) {
                checkProgress(b, received, markerSeen, atLineStart);
            } else {
                checkVersion(b, received, markerSeen);
            }
            return markerSeen ? ChunkVerdict::Stop : ChunkVerdict::KeepReading;
        });
    FUZZ_CHECK(!pipe.outstanding());
    FUZZ_CHECK(end != LoopEnd::Stopped);
    if (end == LoopEnd::Marker) {
        FUZZ_CHECK(markerSeen && pipe.cancels == 0);
    } else {
        // Ten time-outs are forgiven; the eleventh ends the loop.
        FUZZ_CHECK(!markerSeen && pipe.timeouts == 11 && pipe.cancels == 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    runReader(data, size, true);
    runReader(data, size, false);
    return 0;
}
