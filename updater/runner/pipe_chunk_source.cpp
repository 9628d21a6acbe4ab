/*
 * Reads the flasher pipe for the read loop, one overlapped read at a time. startRead issues the
 * read, waitForRead waits on its event and the stop event, and cancelRead withdraws a read still
 * outstanding. When no read could be issued, pending_ stays false, and waits only pass time or see
 * the stop.
 */
#include "pipe_chunk_source.h"

PipeChunkSource::PipeChunkSource(HANDLE pipe, HANDLE stop)
    : pipe_(pipe), stop_(stop), event_(::CreateEventW(nullptr, FALSE, TRUE, nullptr)) {}

PipeChunkSource::~PipeChunkSource() {
    cancelRead();
    if (event_ != nullptr) {
        ::CloseHandle(event_);
    }
}

void PipeChunkSource::startRead(std::span<char> buffer) {
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    pending_ = false;
    if (pipe_ == nullptr || pipe_ == INVALID_HANDLE_VALUE || event_ == nullptr) {
        return;  // a pipe that was never made: the read never completes
    }
    // A read that completes at once also counts as pending: its event is signalled, so the next
    // wait collects the byte count.
    if (::ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
    }
}

updater::WaitOutcome PipeChunkSource::waitForRead(std::uint32_t timeoutMs, std::size_t& received) {
    if (!pending_) {
        // Nothing can arrive; only the time passes.
        if (stop_ != nullptr && ::WaitForSingleObject(stop_, timeoutMs) == WAIT_OBJECT_0) {
            return updater::WaitOutcome::Stopped;
        }
        if (stop_ == nullptr) {
            ::Sleep(timeoutMs);
        }
        return updater::WaitOutcome::TimedOut;
    }
    HANDLE handles[] = {event_, stop_};
    const DWORD count = stop_ != nullptr ? 2 : 1;
    // Any result other than the event or the stop, a failed wait included, counts as a timeout,
    // and the read stays outstanding.
    const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
    if (woke == WAIT_OBJECT_0 + 1) {
        return updater::WaitOutcome::Stopped;
    }
    if (woke != WAIT_OBJECT_0) {
        return updater::WaitOutcome::TimedOut;
    }
    DWORD read = 0;
    if (!::GetOverlappedResult(pipe_, &overlapped_, &read, FALSE)) {
        read = 0;  // a failed read delivers nothing; the loop starts another
    }
    pending_ = false;
    received = read;
    return updater::WaitOutcome::Completed;
}

void PipeChunkSource::cancelRead() {
    if (!pending_) {
        return;
    }
    ::CancelIoEx(pipe_, &overlapped_);
    DWORD read = 0;
    ::GetOverlappedResult(pipe_, &overlapped_, &read, TRUE);
    pending_ = false;
}

bool PipeChunkSource::pause(std::uint32_t ms) {
    if (stop_ == nullptr) {
        ::Sleep(ms);
        return true;
    }
    return ::WaitForSingleObject(stop_, ms) != WAIT_OBJECT_0;
}
