/*
 * Serves the bus over loopback TCP. Each client connection first sends one command line (list,
 * probe, open or watch); an opened connection then carries output-report lines to the bus model
 * and receives input-report lines back. `run` polls the listening socket, the stop descriptors and
 * every connection in one loop, feeds received bytes through `readFrom`, `handleLines` and
 * `handleCommand`, then lets the bus run its due actions and flushes each connection's pending
 * output. The listener callbacks only append to connections' `out` buffers or mark them closing,
 * so their bytes leave at the next flush. A connection goes from Command to Open or Watch, then to
 * Closing (half-closed once its output drains, dropped after `kLingerMs`) and finally Closed, when
 * its descriptor is -1 and `run` removes it.
 */
#include "tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "wire.h"

namespace vkbd {

namespace {
// A first line longer than this is not one of ours.
constexpr std::size_t kMaxCommandLine = 4096;
// After our last byte, how long a closing connection may take to close its
// side before we drop it.
constexpr std::uint64_t kLingerMs = 2000;

std::uint64_t steadyNs() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}
}  // namespace

// `in` holds received bytes not yet ending in a line feed, and `out` holds bytes not yet sent.
// `path` is set only when an open succeeds. `writeShut` and `lingerUntilMs` are set by `flush`
// once a closing connection's output has drained.
struct CTcpServer::Connection {
    enum class State { Command, Open, Watch, Closing, Closed };
    int fd = -1;
    State state = State::Command;
    std::string path;
    std::string in;
    std::string out;
    bool writeShut = false;
    std::uint64_t lingerUntilMs = 0;
};

CTcpServer::CTcpServer() : m_StartNs(steadyNs()) {}

CTcpServer::~CTcpServer() {
    for (auto& c : m_Connections)
        if (c->fd >= 0) ::close(c->fd);
    if (m_ListenFd >= 0) ::close(m_ListenFd);
}

// Milliseconds since the server was constructed. Bus times and `lifetimeMs` are measured on this
// clock, so a lifetime counts from server start.
std::uint64_t CTcpServer::nowMs() const { return (steadyNs() - m_StartNs) / 1000000u; }

// With port 0 the system picks the port, and `getsockname` reads back the real one into `m_Port`.
// Only the loopback address is bound.
bool CTcpServer::listen(std::uint16_t port, std::string& error) {
    m_ListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_ListenFd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    int one = 1;
    ::setsockopt(m_ListenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_ListenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_ListenFd, 64) != 0) {
        error = "bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(m_ListenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_Port = ntohs(addr.sin_port);
    return true;
}

// The listening socket is non-blocking, so this takes every pending connection and stops at EAGAIN
// or any other error.
void CTcpServer::accept() {
    for (;;) {
        const int fd = ::accept4(m_ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        int one = 1;
        // Reports are small and each waits for its answer: no coalescing delay.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Connection>();
        c->fd = fd;
        m_Connections.push_back(std::move(c));
    }
}

void CTcpServer::closeNow(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.state = Connection::State::Closed;
}

// Unread input is dropped, but queued output is kept so that `flush` still sends it before
// half-closing.
void CTcpServer::beginClose(Connection& c) {
    if (c.state == Connection::State::Closing || c.state == Connection::State::Closed) return;
    c.state = Connection::State::Closing;
    c.in.clear();
}

// Any send error other than EINTR or EAGAIN closes the connection at once, and unsent output is
// lost.
void CTcpServer::flush(Connection& c) {
    while (!c.out.empty() && c.fd >= 0) {
        const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            closeNow(c);
            return;
        }
    }
    // Everything said: half-close so that the client reads its end of file
    // after the last line, then wait for it to close its side. Closing at
    // once could reset the connection and lose lines still in flight.
    if (c.state == Connection::State::Closing && c.out.empty() && !c.writeShut && c.fd >= 0) {
        ::shutdown(c.fd, SHUT_WR);
        c.writeShut = true;
        c.lingerUntilMs = nowMs() + kLingerMs;
    }
}

// List, Probe and Invalid each answer and then close the connection. A successful Open keeps it
// open on `cmd.path`, so the lines after it are output reports. Watch answers nothing now and
// later receives ARRIVE and REMOVE lines.
void CTcpServer::handleCommand(Connection& c, const std::string& line) {
    const WireCommand cmd = parseCommandLine(line);
    switch (cmd.kind) {
        case WireCommand::Kind::List: {
            std::vector<InterfaceInfo> interfaces;
            const bool listed = m_Bus->list(nowMs(), interfaces);
            for (const InterfaceInfo& iface : interfaces) c.out += deviceLine(iface);
            // A listing that failed ends without its END line, which a host reads as failure.
            if (listed) c.out += "END\n";
            beginClose(c);
            break;
        }
        case WireCommand::Kind::Probe:
            c.out += m_Bus->probe(cmd.path, nowMs()) ? "YES\n" : "NO\n";
            beginClose(c);
            break;
        case WireCommand::Kind::Open:
            if (m_Bus->open(cmd.path, nowMs())) {
                c.out += "OK\n";
                c.state = Connection::State::Open;
                c.path = cmd.path;
            } else {
                c.out += "ERR\n";
                beginClose(c);
            }
            break;
        case WireCommand::Kind::Watch:
            c.state = Connection::State::Watch;
            break;
        case WireCommand::Kind::Invalid:
            c.out += "ERR\n";
            beginClose(c);
            break;
    }
}

// State is checked before each line because a command can change it partway through the buffer. An
// open followed by report lines in the same read has its later lines treated as reports.
void CTcpServer::handleLines(Connection& c) {
    std::size_t start = 0;
    for (;;) {
        if (c.state == Connection::State::Watch || c.state == Connection::State::Closing ||
            c.state == Connection::State::Closed) {
            c.in.clear();  // nothing more is expected from these clients
            return;
        }
        const std::size_t end = c.in.find('\n', start);
        if (end == std::string::npos) break;
        const std::string line = c.in.substr(start, end - start);
        start = end + 1;
        if (c.state == Connection::State::Command) {
            handleCommand(c, line);
        } else {
            Report report{};
            if (!parseOutLine(line, report)) {
                // A client that breaks the format learns of it as a closed
                // connection rather than as a device that never answers.
                std::fprintf(stderr, "virtual-keyboard: malformed line on %s, closing\n", c.path.c_str());
                beginClose(c);
                return;
            }
            m_Bus->outputReport(c.path, report, nowMs());
            // Running due actions right after each report queues replies that are due now, as in
            // fast replay, before the next line is handled.
            m_Bus->runDue(nowMs());
        }
    }
    c.in.erase(0, start);
    // The length limit applies only while waiting for the command: an over-long partial first line
    // closes the connection without an answer.
    if (c.state == Connection::State::Command && c.in.size() > kMaxCommandLine) {
        c.out.clear();
        closeNow(c);
    }
}

// Reads until the socket would block. Bytes arriving while Closing are discarded. End of file
// closes at once, even with output still pending.
void CTcpServer::readFrom(Connection& c) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (c.state != Connection::State::Closing) c.in.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // End of file or error: the client has gone, whatever we still had to say.
        closeNow(c);
        return;
    }
    handleLines(c);
}

void CTcpServer::run(CBusModel& bus, const StopConditions& stop) {
    m_Bus = &bus;
    bool running = true;
    while (running) {
        std::vector<pollfd> fds;
        fds.push_back({m_ListenFd, POLLIN, 0});
        // Counts the entries ahead of the connections: the listening socket, then stopFd and stdin
        // if used. Connection i sits at `fds[fixed + i]`.
        const std::size_t fixed = 1 + (stop.stopFd >= 0 ? 1 : 0) + (stop.stdinEof ? 1 : 0);
        if (stop.stopFd >= 0) fds.push_back({stop.stopFd, POLLIN, 0});
        if (stop.stdinEof) fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (auto& c : m_Connections)
            fds.push_back({c->fd, static_cast<short>(POLLIN | (c->out.empty() ? 0 : POLLOUT)), 0});

        const std::uint64_t now = nowMs();
        // Sleeps at most one second, and less when a bus action, the lifetime end or a linger
        // deadline comes sooner. For example, with now 500 and a due time of 520, the timeout is
        // 20.
        std::uint64_t wake = now + 1000;
        if (auto due = bus.nextDueMs()) wake = std::min(wake, *due);
        if (stop.lifetimeMs) wake = std::min(wake, stop.lifetimeMs);
        for (auto& c : m_Connections)
            if (c->writeShut) wake = std::min(wake, c->lingerUntilMs);
        const int timeout = wake > now ? static_cast<int>(wake - now) : 0;

        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) break;

        if (ready > 0) {
            std::size_t k = 1;
            // The `k++` order follows the push order above, so each check reads its own
            // descriptor's entry.
            if (stop.stopFd >= 0 && (fds[k++].revents & (POLLIN | POLLHUP))) running = false;
            // Data on stdin is read and thrown away; only end of file or a read error stops the
            // loop.
            if (stop.stdinEof && (fds[k++].revents & (POLLIN | POLLHUP))) {
                char buf[256];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0) running = false;
            }
            // Connections accepted below are not in fds; they are polled next round.
            const std::size_t polled = m_Connections.size();
            for (std::size_t i = 0; i < polled; ++i) {
                Connection& c = *m_Connections[i];
                const short revents = fds[fixed + i].revents;
                if (c.fd >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) readFrom(c);
            }
            // Accepting after the connection loop keeps the indices of `m_Connections` in line
            // with `fds` for this round.
            if (fds[0].revents & POLLIN) accept();
        }

        // Runs every round, including after a plain timeout, so scheduled replies leave at their
        // due time even when no client spoke.
        bus.runDue(nowMs());
        if (stop.lifetimeMs && nowMs() >= stop.lifetimeMs) running = false;

        for (auto& c : m_Connections) {
            if (c->fd >= 0) flush(*c);
            if (c->fd >= 0 && c->writeShut && nowMs() >= c->lingerUntilMs) closeNow(*c);
        }
        // `closeNow` leaves a descriptor of -1, and that marks the connections removed here.
        std::erase_if(m_Connections, [](const auto& c) { return c->fd < 0; });
    }
    m_Bus = nullptr;
}

// Every Open connection on that path gets the line, so several clients holding the same path each
// receive it.
void CTcpServer::onInputReport(const std::string& path, const Report& report) {
    const std::string line = inputLine(report);
    for (auto& c : m_Connections)
        if (c->state == Connection::State::Open && c->path == path) c->out += line;
}

void CTcpServer::onArrive(const InterfaceInfo& iface) {
    for (auto& c : m_Connections)
        if (c->state == Connection::State::Watch) c->out += "ARRIVE " + iface.path + "\n";
}

void CTcpServer::onRemove(const std::string& path) {
    for (auto& c : m_Connections) {
        if (c->state == Connection::State::Watch) c->out += "REMOVE " + path + "\n";
        // An Open connection on the removed path is closed only after its queued lines have been
        // sent.
        if (c->state == Connection::State::Open && c->path == path) beginClose(*c);
    }
}

void CTcpServer::onDisconnect(const std::string& path) {
    for (auto& c : m_Connections)
        if (c->state == Connection::State::Open && c->path == path) beginClose(*c);
}

}  // namespace vkbd
