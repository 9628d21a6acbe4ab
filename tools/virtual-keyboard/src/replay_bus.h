// Plays the devices of a flasher trace on the bus: each listing, probe and open is answered as
// the trace recorded it, and each request the host writes must equal the recorded one (the
// sequence number aside) to get the recorded replies, with their recorded delays or at once.
// A host that asks anything else has changed its behaviour: the replay fails and says where.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "trace_reader.h"
#include "virtual_bus.h"

namespace vkbd {

class CReplayBus : public CBusModel {
public:
    // Receives the replay's messages (a mismatch, the outcome), each a line without its line feed.
    using MessageSink = std::function<void(const std::string& line)>;

    CReplayBus(Trace trace, bool fast, CBusListener& listener, CVirtualBus::LogSink log, MessageSink messages);

    bool list(std::uint64_t nowMs, std::vector<InterfaceInfo>& interfaces) override;
    bool probe(const std::string& path, std::uint64_t nowMs) override;
    bool open(const std::string& path, std::uint64_t nowMs) override;
    void outputReport(const std::string& path, const Report& report, std::uint64_t nowMs) override;
    std::optional<std::uint64_t> nextDueMs() const override;
    void runDue(std::uint64_t nowMs) override;

    // Once the host is done: true when nothing differed and every recorded request was made.
    // Reports the outcome either way.
    bool finish();

    bool failed() const { return m_Failed; }
    std::size_t requestsMatched() const { return m_Requests; }

private:
    struct Action {
        enum class Kind { Send, Disconnect };
        Kind kind;
        std::string path;
        Report report{};
    };

    const TraceEvent* next() const;
    bool nextIs(TraceEvent::Kind kind, const std::string* path = nullptr) const;
    void advance(std::uint64_t nowMs);
    void schedule(std::uint64_t dueMs, Action action);
    void show(const std::vector<InterfaceInfo>& listing, std::uint64_t nowMs);
    void unexpected(const std::string& asked);
    void mismatch(const std::string& path, const Report& received);
    bool isRetry(std::uint8_t command) const;
    // A request's command, and for WriteData which chunk of the image it carries,
    // counted from 0 as --chunk-fail counts.
    std::string name(const Report& request) const;
    bool present(const std::string& path) const;

    Trace m_Trace;
    std::vector<std::vector<InterfaceInfo>> m_Listings;  // by event index, for List events
    bool m_Fast;
    CBusListener& m_Listener;
    CVirtualBus::LogSink m_Log;
    MessageSink m_Messages;

    std::size_t m_Next = 0;                  // the first event not played yet
    std::vector<InterfaceInfo> m_Shown;      // what the bus lists now
    std::uint64_t m_BaseMs = 0;              // when the last matched request arrived
    std::uint64_t m_BaseTraceMs = 0;         // and when the trace wrote it
    std::uint64_t m_LastDueMs = 0;           // replies leave in their recorded order
    std::multimap<std::uint64_t, Action> m_Schedule;
    bool m_Failed = false;
    std::size_t m_Requests = 0;              // requests matched
    std::size_t m_Chunks = 0;                // WriteData chunks matched since the last StartUpdate
    std::uint8_t m_LastCommand = 0;          // of the last matched request
    bool m_LastExchangeFailed = false;       // its write or read failed in the trace
};

}  // namespace vkbd
