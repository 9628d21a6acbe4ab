/*
 * Implements CSocket over POSIX sockets, with the descriptor nonblocking from creation, so every
 * wait goes through poll with a millisecond bound and never blocks in connect, send or recv.
 * connect starts the attempt, waits for the socket to become writable, then reads SO_ERROR for the
 * outcome. sendAll loops over partial sends against one overall deadline. receive tries recv first
 * and polls only when nothing is there. shutdown wakes a receive waiting in poll on another
 * thread; the destructor closes the descriptor.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "socket.h"

namespace vbus::detail {

namespace {

// Waits for `events` on fd for at most timeoutMs: 1 ready, 0 timed out, -1 failed.
int waitFor(int fd, short events, unsigned timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pollfd p{fd, events, 0};
        // After an EINTR, each retry polls only for the time left, so interruptions do not stretch
        // the total wait.
        const int r = ::poll(&p, 1, static_cast<int>(msLeft(deadline)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return r;
        return 1;
    }
}

}  // namespace

std::unique_ptr<CSocket> CSocket::connect(const Endpoint& endpoint, unsigned timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // Owned at once, so every early return below closes the descriptor through the destructor.
    std::unique_ptr<CSocket> s(new CSocket(fd));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.port);
    std::memcpy(&addr.sin_addr, endpoint.address.data(), 4);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // EINPROGRESS is the normal result of a nonblocking connect. Writability means the attempt
        // has finished, and SO_ERROR then tells whether it succeeded.
        if (errno != EINPROGRESS || waitFor(fd, POLLOUT, timeoutMs) != 1) return nullptr;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return nullptr;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

CSocket::~CSocket() { ::close(static_cast<int>(m_Handle)); }

int CSocket::sendAll(std::string_view data, unsigned timeoutMs) {
    const int fd = static_cast<int>(m_Handle);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE, and
        // that error becomes kFailure.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Waits only for the time left to the one deadline, so a send that goes out in pieces
            // still ends within timeoutMs overall.
            const int r = waitFor(fd, POLLOUT, msLeft(deadline));
            if (r == 0) return kTimeout;
            if (r < 0) return kFailure;
            continue;
        }
        return kFailure;
    }
    return kOk;
}

long CSocket::receive(char* buffer, std::size_t size, unsigned timeoutMs) {
    const int fd = static_cast<int>(m_Handle);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, size, 0);
        if (n > 0) return static_cast<long>(n);
        // A zero-byte recv means the stream was closed in an orderly way.
        if (n == 0) return kPeerClosed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return kError;
        const int r = waitFor(fd, POLLIN, timeoutMs);
        if (r == 0) return kWaitTimedOut;
        if (r < 0) return kError;
        timeoutMs = 0;  // readable now: the next recv tells what is there
    }
}

void CSocket::shutdown() { ::shutdown(static_cast<int>(m_Handle), SHUT_RDWR); }

}  // namespace vbus::detail
