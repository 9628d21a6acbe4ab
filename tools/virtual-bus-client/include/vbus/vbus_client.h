// Client of the virtual HID bus: lists, probes and opens the simulated HID
// interfaces that virtual-keyboard serves, and hears them come and go.
//
// Results of report I/O follow the HID layer's convention: 0 success,
// 2 time-out, 3 any other failure (a closed connection included).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vbus/vbus_result.h"
#include "vbus/vbus_wire.h"

namespace vbus {

// Holds "127.0.0.1:PORT".
inline constexpr const char* kEnvironmentVariable = "ZAPLOAD_VIRTUAL_HID";

namespace detail {
class CSocket;
}

// One opened interface: 33-byte output reports out, 33-byte input reports in.
class CBusConnection {
public:
    ~CBusConnection();
    CBusConnection(const CBusConnection&) = delete;
    CBusConnection& operator=(const CBusConnection&) = delete;

    const std::string& path() const { return m_Path; }

    // Drops every input report received so far, without waiting.
    void discardInput();
    // Sends one output report (33 bytes, report ID first).
    int write(const std::uint8_t* report, unsigned timeoutMs);
    // Takes the next input report (33 bytes), waiting at most timeoutMs.
    int read(std::uint8_t* report, unsigned timeoutMs);

private:
    friend class CBusClient;
    CBusConnection(std::unique_ptr<detail::CSocket> socket, CLineBuffer buffer, std::string path);
    // Moves whatever the socket holds into the buffer; waits at most timeoutMs.
    int receive(unsigned timeoutMs);

    std::unique_ptr<detail::CSocket> m_Socket;
    CLineBuffer m_Buffer;
    std::string m_Path;
    bool m_Closed = false;
};

// Interface arrivals and removals, taken one at a time.
class CBusWatcher {
public:
    ~CBusWatcher();
    CBusWatcher(const CBusWatcher&) = delete;
    CBusWatcher& operator=(const CBusWatcher&) = delete;

    // 0 with the next event; 2 when none came in time; 3 when the server
    // closed the watch (event is then Closed).
    int next(WatchEvent& event, unsigned timeoutMs);
    // Makes a next() blocked on another thread return soon.
    void interrupt();

private:
    friend class CBusClient;
    CBusWatcher(std::unique_ptr<detail::CSocket> socket);

    std::unique_ptr<detail::CSocket> m_Socket;
    CLineBuffer m_Buffer;
    bool m_Closed = false;
};

// Calls a function on a thread of its own for every arrival and removal, and
// once with Closed if the server ends the watch. Destroying it stops the
// thread; the function is not called after the destructor returns.
class CBusWatchThread {
public:
    using Callback = std::function<void(const WatchEvent&)>;
    ~CBusWatchThread();
    CBusWatchThread(const CBusWatchThread&) = delete;
    CBusWatchThread& operator=(const CBusWatchThread&) = delete;

private:
    friend class CBusClient;
    CBusWatchThread(std::unique_ptr<CBusWatcher> watcher, Callback callback);

    std::unique_ptr<CBusWatcher> m_Watcher;
    Callback m_Callback;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

class CBusClient {
public:
    explicit CBusClient(Endpoint endpoint) : m_Endpoint(endpoint) {}
    // From ZAPLOAD_VIRTUAL_HID; none when it is unset or malformed.
    static std::optional<CBusClient> fromEnvironment();

    const Endpoint& endpoint() const { return m_Endpoint; }
    // Bound for connecting and for each answer of LIST, PROBE and OPEN.
    void setRequestTimeout(unsigned ms) { m_RequestTimeoutMs = ms; }

    // Present interfaces; false when the server cannot be reached or its
    // answer breaks off before END.
    bool list(std::vector<DeviceInfo>& devices) const;
    bool probe(const std::string& path) const;
    // None when the interface is absent or the server cannot be reached.
    std::unique_ptr<CBusConnection> open(const std::string& path) const;
    // Both return once the server has registered the watch (see the wire
    // format notes): every change after the call is reported.
    std::unique_ptr<CBusWatcher> watch() const;
    std::unique_ptr<CBusWatchThread> watch(CBusWatchThread::Callback callback) const;

private:
    std::unique_ptr<detail::CSocket> request(const std::string& line) const;

    Endpoint m_Endpoint;
    unsigned m_RequestTimeoutMs = 3000;
};

}  // namespace vbus
