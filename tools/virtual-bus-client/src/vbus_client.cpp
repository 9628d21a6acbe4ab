/*
 * Implements the client side of the line protocol that virtual-keyboard serves. Every CBusClient
 * request opens a fresh socket, sends one command line and reads its answer within
 * m_RequestTimeoutMs. OPEN and WATCH keep their socket and hand it to a CBusConnection or
 * CBusWatcher, each with its own CLineBuffer. Both classes make closing sticky: once a receive
 * fails, m_Closed stays set and later calls fail. CBusWatchThread runs a watcher on its own thread
 * and passes each event to a callback until it is destroyed.
 */
#include "vbus/vbus_client.h"

#include <chrono>
#include <cstdlib>

#include "socket.h"

namespace vbus {

using detail::CSocket;
using detail::msLeft;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Reads one line within the deadline: 0, 2, or 3 when the connection ended first.
int readLine(CSocket& socket, CLineBuffer& buffer, std::string& line, SteadyClock::time_point deadline) {
    char chunk[4096];
    for (;;) {
        // A line already in the buffer is returned before any receive, so lines that came in the
        // same chunk are not lost. Every receive counts down to the one deadline.
        if (buffer.nextLine(line)) return kOk;
        const long n = socket.receive(chunk, sizeof chunk, msLeft(deadline));
        if (n > 0)
            buffer.append(chunk, static_cast<std::size_t>(n));
        else if (n == CSocket::kWaitTimedOut)
            return kTimeout;
        else
            return kFailure;
    }
}

}  // namespace

// ---- CBusConnection ----

CBusConnection::CBusConnection(std::unique_ptr<CSocket> socket, CLineBuffer buffer, std::string path)
    : m_Socket(std::move(socket)), m_Buffer(std::move(buffer)), m_Path(std::move(path)) {}

// Defaulted here, where CSocket is complete, so the unique_ptr member can destroy it.
CBusConnection::~CBusConnection() = default;

int CBusConnection::receive(unsigned timeoutMs) {
    char chunk[4096];
    const long n = m_Socket->receive(chunk, sizeof chunk, timeoutMs);
    if (n > 0) {
        m_Buffer.append(chunk, static_cast<std::size_t>(n));
        return kOk;
    }
    if (n == CSocket::kWaitTimedOut) return kTimeout;
    // Both a closed peer and a socket error end the connection; only a time-out leaves it usable.
    m_Closed = true;
    return kFailure;
}

void CBusConnection::discardInput() {
    // Whatever the system has already received counts as queued too.
    while (!m_Closed && receive(0) == kOk) {
    }
    // Complete lines are dropped, and a line cut off at the end is marked so its remainder is
    // dropped when it arrives.
    m_Buffer.discardAll();
}

int CBusConnection::write(const std::uint8_t* report, unsigned timeoutMs) {
    // A time-out does not close the connection; only kFailure from sendAll does.
    if (m_Closed) return kFailure;
    const int result = m_Socket->sendAll(outputLine(report), timeoutMs);
    if (result == kFailure) m_Closed = true;
    return result;
}

int CBusConnection::read(std::uint8_t* report, unsigned timeoutMs) {
    // Fixed at entry, so receives that each bring part of a line still end by timeoutMs in total.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string line;
        while (m_Buffer.nextLine(line)) {
            if (!isInputLine(line)) continue;  // room for later additions to the format
            // A malformed IN line fails this read but leaves the connection open for the next one.
            return parseInputLine(line, report) ? kOk : kFailure;
        }
        // Reports received before the server closed are still handed out above.
        if (m_Closed) return kFailure;
        // A failed receive sets m_Closed, and the loop goes round again to hand out any complete
        // reports before it returns kFailure.
        const int r = receive(msLeft(deadline));
        if (r == kTimeout) return kTimeout;
    }
}

// ---- CBusWatcher ----

CBusWatcher::CBusWatcher(std::unique_ptr<CSocket> socket) : m_Socket(std::move(socket)) {}

CBusWatcher::~CBusWatcher() = default;

int CBusWatcher::next(WatchEvent& event, unsigned timeoutMs) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string line;
        // The event is reset so a caller never reads a stale one on failure.
        if (m_Closed) {
            event = WatchEvent{};
            return kFailure;
        }
        const int r = readLine(*m_Socket, m_Buffer, line, deadline);
        if (r == kTimeout) return kTimeout;
        // The next pass returns kFailure. No complete line was buffered when readLine tried to
        // receive, so nothing is lost.
        if (r == kFailure) {
            m_Closed = true;
            continue;
        }
        // Lines that do not parse as ARRIVE or REMOVE are skipped, and the same deadline goes on.
        if (auto parsed = parseWatchLine(line)) {
            event = *parsed;
            return kOk;
        }
    }
}

// Shutting the socket down from another thread ends a wait in next, which then reports the
// connection as ended.
void CBusWatcher::interrupt() { m_Socket->shutdown(); }

// ---- CBusWatchThread ----

CBusWatchThread::CBusWatchThread(std::unique_ptr<CBusWatcher> watcher, Callback callback)
    : m_Watcher(std::move(watcher)), m_Callback(std::move(callback)) {
    // Started last in the body, after m_Watcher and m_Callback are set, because the thread uses
    // both at once.
    m_Thread = std::thread([this] {
        while (!m_Stop.load()) {
            WatchEvent event;
            // A short wait keeps the stop flag in view even where shutting the
            // socket down does not wake a waiting select.
            const int r = m_Watcher->next(event, 200);
            // Checked after the wait, so a result that comes while stopping is not handed to the
            // callback.
            if (m_Stop.load()) break;
            if (r == kOk) m_Callback(event);
            if (r == kFailure) {
                // The callback hears of the end once, with the empty event that next leaves
                // behind.
                m_Callback(event);
                break;
            }
        }
    });
}

CBusWatchThread::~CBusWatchThread() {
    // The flag is set before the interrupt so the woken thread sees it and leaves instead of
    // reporting a failure.
    m_Stop.store(true);
    m_Watcher->interrupt();
    if (m_Thread.joinable()) m_Thread.join();
}

// ---- CBusClient ----

std::optional<CBusClient> CBusClient::fromEnvironment() {
    const char* value = std::getenv(kEnvironmentVariable);
    // An unset variable and an unparseable value both give no client.
    if (!value) return std::nullopt;
    const auto endpoint = parseEndpoint(value);
    if (!endpoint) return std::nullopt;
    return CBusClient(*endpoint);
}

std::unique_ptr<CSocket> CBusClient::request(const std::string& line) const {
    // The same timeout bounds the connect and the send separately.
    auto socket = CSocket::connect(m_Endpoint, m_RequestTimeoutMs);
    if (!socket || socket->sendAll(line, m_RequestTimeoutMs) != kOk) return nullptr;
    return socket;
}

bool CBusClient::list(std::vector<DeviceInfo>& devices) const {
    // Cleared first, so every failure leaves the list empty; it is filled only once END arrives.
    devices.clear();
    auto socket = request("LIST\n");
    if (!socket) return false;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(m_RequestTimeoutMs);
    CLineBuffer buffer;
    std::vector<DeviceInfo> found;
    for (;;) {
        std::string line;
        if (readLine(*socket, buffer, line, deadline) != kOk) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "END") break;
        // Lines that are not well-formed DEV lines are skipped.
        if (auto device = parseDeviceLine(line)) found.push_back(std::move(*device));
    }
    devices = std::move(found);
    return true;
}

bool CBusClient::probe(const std::string& path) const {
    // A path with a space or control byte is refused without contacting the server, because it
    // would break the request line.
    if (!isValidPath(path)) return false;
    auto socket = request("PROBE " + path + "\n");
    if (!socket) return false;
    CLineBuffer buffer;
    std::string line;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(m_RequestTimeoutMs);
    if (readLine(*socket, buffer, line, deadline) != kOk) return false;
    // Only the first answer line counts, with or without a trailing CR.
    return line == "YES" || line == "YES\r";
}

std::unique_ptr<CBusConnection> CBusClient::open(const std::string& path) const {
    if (!isValidPath(path)) return nullptr;
    auto socket = request("OPEN " + path + "\n");
    if (!socket) return nullptr;
    CLineBuffer buffer;
    std::string line;
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(m_RequestTimeoutMs);
    if (readLine(*socket, buffer, line, deadline) != kOk) return nullptr;
    // Any other first line, such as a refusal, gives no connection.
    if (line != "OK" && line != "OK\r") return nullptr;
    // The buffer goes along: reports may have come in right behind the OK.
    return std::unique_ptr<CBusConnection>(new CBusConnection(std::move(socket), std::move(buffer), path));
}

std::unique_ptr<CBusWatcher> CBusClient::watch() const {
    auto socket = request("WATCH\n");
    if (!socket) return nullptr;
    // WATCH has no answer. virtual-keyboard serves connections in the order
    // their lines arrive, so once a request on a second connection, begun
    // after WATCH was sent, has been answered, the watch is in place and no
    // change that follows can be missed.
    probe("-");
    return std::unique_ptr<CBusWatcher>(new CBusWatcher(std::move(socket)));
}

std::unique_ptr<CBusWatchThread> CBusClient::watch(CBusWatchThread::Callback callback) const {
    auto watcher = watch();
    if (!watcher) return nullptr;
    return std::unique_ptr<CBusWatchThread>(new CBusWatchThread(std::move(watcher), std::move(callback)));
}

}  // namespace vbus
