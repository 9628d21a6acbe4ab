// The read loop's view of the flasher pipe: overlapped reads of the server end with bounded
// waits, any of which ends early when the program is closing.
#pragma once

#include <windows.h>

#include "read_loop.h"

class PipeChunkSource : public updater::ChunkSource, public updater::LoopClock {
public:
    // `stop` (may be null) is signalled when the program is closing.
    PipeChunkSource(HANDLE pipe, HANDLE stop);
    ~PipeChunkSource() override;
    PipeChunkSource(const PipeChunkSource&) = delete;
    PipeChunkSource& operator=(const PipeChunkSource&) = delete;

    void startRead(std::span<char> buffer) override;
    updater::WaitOutcome waitForRead(std::uint32_t timeoutMs, std::size_t& received) override;
    void cancelRead() override;
    bool pause(std::uint32_t ms) override;

private:
    HANDLE pipe_;
    HANDLE stop_;
    HANDLE event_;
    OVERLAPPED overlapped_{};
    bool pending_ = false;  // a read is in the system's hands
};
