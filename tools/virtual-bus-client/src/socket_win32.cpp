/*
 * Wraps one Winsock TCP stream socket for the bus client. connect starts Winsock once, opens a
 * non-blocking IPv4 socket and waits for the connection to finish. sendAll and receive then loop
 * over send and recv, falling back to a select wait whenever the socket would block, so every time
 * limit rests on waitFor. A CSocket owns its handle and closes it when destroyed, and shutdown
 * lets another thread end a pending wait.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "socket.h"

namespace vbus::detail {

namespace {

bool startWinsock() {
    static std::once_flag once;
    static bool ok = false;
    // Started once and never cleaned up: the process's end releases it, and
    // no other part of the program can be sure it is the last user.
    std::call_once(once, [] {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    // A failed start is cached as well, so later connects fail at once without retrying
    // WSAStartup.
    return ok;
}

SOCKET sock(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

// Waits for the socket to become readable (or writable) for at most
// timeoutMs: 1 ready, 0 timed out, -1 failed.
int waitFor(SOCKET s, bool forWrite, unsigned timeoutMs) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    timeval tv;
    tv.tv_sec = static_cast<long>(timeoutMs / 1000);
    tv.tv_usec = static_cast<long>((timeoutMs % 1000) * 1000);
    // Winsock ignores select's first argument. A failed non-blocking connect shows up in the
    // exception set, not the write set.
    const int r = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &tv);
    if (r == SOCKET_ERROR) return -1;
    if (r == 0) return 0;
    // A socket in both sets still counts as ready, and the caller's next call reports any error.
    if (FD_ISSET(s, &failed) && !FD_ISSET(s, &ready)) return -1;
    return 1;
}

}  // namespace

std::unique_ptr<CSocket> CSocket::connect(const Endpoint& endpoint, unsigned timeoutMs) {
    if (!startWinsock()) return nullptr;
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return nullptr;
    // Owned from here on, so each early return below closes the socket through the destructor.
    std::unique_ptr<CSocket> owner(new CSocket(static_cast<std::intptr_t>(s)));
    // Kept from being inherited by the processes this program starts.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.port);
    // The address bytes are copied first octet first, which is the network order sockaddr_in
    // expects.
    std::memcpy(&addr.sin_addr, endpoint.address.data(), 4);
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // A non-blocking connect normally fails with WSAEWOULDBLOCK. Writability marks the end of
        // the attempt, and SO_ERROR tells whether it succeeded.
        if (WSAGetLastError() != WSAEWOULDBLOCK || waitFor(s, true, timeoutMs) != 1) return nullptr;
        int error = 0;
        int len = sizeof error;
        if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &len) != 0 || error != 0)
            return nullptr;
    }
    BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return owner;
}

CSocket::~CSocket() { ::closesocket(sock(m_Handle)); }

int CSocket::sendAll(std::string_view data, unsigned timeoutMs) {
    const SOCKET s = sock(m_Handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!data.empty()) {
        // Capped so the length fits send's int: 100000 bytes go out as 65536, then 34464.
        const int chunk = data.size() > 65536 ? 65536 : static_cast<int>(data.size());
        const int n = ::send(s, data.data(), chunk, 0);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            // Every wait counts down to the same deadline, so the whole call stays near timeoutMs
            // however many partial sends it takes.
            const int r = waitFor(s, true, msLeft(deadline));
            if (r == 0) return kTimeout;
            if (r < 0) return kFailure;
            continue;
        }
        return kFailure;
    }
    return kOk;
}

long CSocket::receive(char* buffer, std::size_t size, unsigned timeoutMs) {
    const SOCKET s = sock(m_Handle);
    const int want = size > 65536 ? 65536 : static_cast<int>(size);
    for (;;) {
        const int n = ::recv(s, buffer, want, 0);
        if (n > 0) return n;
        if (n == 0) return kPeerClosed;
        if (WSAGetLastError() != WSAEWOULDBLOCK) return kError;
        const int r = waitFor(s, false, timeoutMs);
        if (r == 0) return kWaitTimedOut;
        if (r < 0) return kError;
        // If select said readable but recv still would block, the next wait is immediate and ends
        // in kWaitTimedOut instead of a second full wait.
        timeoutMs = 0;
    }
}

void CSocket::shutdown() { ::shutdown(sock(m_Handle), SD_BOTH); }

}  // namespace vbus::detail
