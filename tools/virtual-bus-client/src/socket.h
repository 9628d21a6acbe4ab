// The one platform seam of the client: a connected TCP stream with bounded
// waits. socket_posix.cpp and socket_win32.cpp implement it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "vbus/vbus_result.h"
#include "vbus/vbus_wire.h"

namespace vbus::detail {

// Milliseconds until deadline, 0 once it has passed.
inline unsigned msLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<unsigned>(left) : 0u;
}

class CSocket {
public:
    // receive() results other than a byte count.
    static constexpr long kPeerClosed = 0;
    static constexpr long kWaitTimedOut = -2;
    static constexpr long kError = -3;

    // None when no connection could be made within timeoutMs.
    static std::unique_ptr<CSocket> connect(const Endpoint& endpoint, unsigned timeoutMs);
    ~CSocket();
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    // Sends every byte: kOk, kTimeout (no room within timeoutMs) or kFailure.
    int sendAll(std::string_view data, unsigned timeoutMs);
    // Waits at most timeoutMs for data: a byte count, kPeerClosed, kWaitTimedOut or kError.
    long receive(char* buffer, std::size_t size, unsigned timeoutMs);
    // Ends both directions; a receive() waiting on another thread returns.
    void shutdown();

private:
    explicit CSocket(std::intptr_t handle) : m_Handle(handle) {}
    std::intptr_t m_Handle;
};

}  // namespace vbus::detail
