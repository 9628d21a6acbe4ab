#include "replay_bus.h"

#include <algorithm>
#include <cstdio>

namespace vkbd {

namespace {

using K = TraceEvent::Kind;

constexpr std::size_t kSequenceByte = 5;
constexpr std::size_t kCommandByte = 6;
constexpr std::uint8_t kStartUpdate = 0x63;
constexpr std::uint8_t kWriteData = 0x64;

// Requests are the same when they differ at most in their sequence number.
bool sameRequest(const Report& a, const Report& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (i != kSequenceByte && a[i] != b[i]) return false;
    return true;
}

std::string commandName(std::uint8_t command) {
    static const char* const names[] = {"GetVersion",  "GetProtocol", "SetProtocol",  "StartUpdate",
                                         "WriteData",   "VerifyImage", "FinishUpdate", "EnterBootloader"};
    if (command >= 0x60 && command <= 0x67) return names[command - 0x60];
    char text[24];
    std::snprintf(text, sizeof text, "command 0x%02X", command);
    return text;
}

bool hostMakes(const TraceEvent& e) {
    return e.kind == K::List || e.kind == K::Probe || e.kind == K::Open ||
           (e.kind == K::Out && e.result == kTraceOk);
}

}  // namespace

CReplayBus::CReplayBus(Trace trace, bool fast, CBusListener& listener, CVirtualBus::LogSink log, MessageSink messages)
    : m_Trace(std::move(trace)), m_Fast(fast), m_Listener(listener), m_Log(std::move(log)),
      m_Messages(std::move(messages)) {
    // The system lists paths only; what a path is comes from opening it. A listed path takes
    // the IDs its next opening reported, before the next listing; a path not opened again
    // (one the host already holds) keeps those of its last opening.
    const auto& events = m_Trace.events;
    m_Listings.resize(events.size());
    for (std::size_t k = 0; k < events.size(); ++k) {
        if (events[k].kind != K::List) continue;
        for (const std::string& path : events[k].paths) {
            InterfaceInfo info;
            info.path = path;
            bool found = false;
            for (std::size_t j = k + 1; j < events.size() && events[j].kind != K::List && !found; ++j) {
                if (events[j].kind == K::Open && events[j].path == path) {
                    if (events[j].ok) info = events[j].info;
                    found = true;
                }
            }
            for (std::size_t j = k; j-- > 0 && !found;) {
                if (events[j].kind == K::Open && events[j].ok && events[j].path == path) {
                    info = events[j].info;
                    found = true;
                }
            }
            m_Listings[k].push_back(info);
        }
    }
    advance(0);
}

const TraceEvent* CReplayBus::next() const {
    return m_Next < m_Trace.events.size() ? &m_Trace.events[m_Next] : nullptr;
}

bool CReplayBus::nextIs(TraceEvent::Kind kind, const std::string* path) const {
    const TraceEvent* e = next();
    return !m_Failed && e != nullptr && e->kind == kind && (path == nullptr || e->path == *path);
}

bool CReplayBus::present(const std::string& path) const {
    return std::any_of(m_Shown.begin(), m_Shown.end(), [&](const InterfaceInfo& i) { return i.path == path; });
}

void CReplayBus::schedule(std::uint64_t dueMs, Action action) {
    // Never ahead of what was recorded before it.
    dueMs = std::max(dueMs, m_LastDueMs);
    m_LastDueMs = dueMs;
    m_Schedule.emplace(dueMs, std::move(action));
}

// Plays everything up to the next thing the host must ask for: the replies the host read
// (a read that timed out had none), and the failures of reads and writes, which the bus shows
// as a connection that fails.
void CReplayBus::advance(std::uint64_t nowMs) {
    while (const TraceEvent* e = next()) {
        if (hostMakes(*e)) return;
        const std::uint64_t due = m_Fast ? nowMs : m_BaseMs + (e->ms - std::min(e->ms, m_BaseTraceMs));
        if (e->kind == K::In && e->result == kTraceOk) {
            schedule(due, Action{Action::Kind::Send, e->path, e->report});
        } else if (e->kind == K::In && e->result != kTraceTimeout) {
            schedule(due, Action{Action::Kind::Disconnect, e->path, {}});
        } else if (e->kind == K::Out) {
            // A write that failed never reached the device; the host's write fails on the bus
            // only on a connection that has already failed.
            schedule(nowMs, Action{Action::Kind::Disconnect, e->path, {}});
        }
        if ((e->kind == K::In || e->kind == K::Out) && e->result != kTraceOk) m_LastExchangeFailed = true;
        ++m_Next;
    }
}

void CReplayBus::show(const std::vector<InterfaceInfo>& listing, std::uint64_t nowMs) {
    for (const InterfaceInfo& shown : m_Shown) {
        const bool stays = std::any_of(listing.begin(), listing.end(),
                                       [&](const InterfaceInfo& i) { return i.path == shown.path; });
        if (stays) continue;
        if (m_Log) m_Log(std::to_string(nowMs) + " REMOVE " + shown.path);
        m_Listener.onRemove(shown.path);
    }
    const std::vector<InterfaceInfo> before = std::move(m_Shown);
    m_Shown = listing;
    for (const InterfaceInfo& iface : listing) {
        const bool known = std::any_of(before.begin(), before.end(),
                                       [&](const InterfaceInfo& i) { return i.path == iface.path; });
        if (known) continue;
        if (m_Log) m_Log(std::to_string(nowMs) + " ARRIVE " + iface.path);
        m_Listener.onArrive(iface);
    }
}

bool CReplayBus::list(std::uint64_t nowMs, std::vector<InterfaceInfo>& interfaces) {
    if (nextIs(K::List)) {
        const TraceEvent& e = *next();
        show(m_Listings[m_Next], nowMs);
        ++m_Next;
        advance(nowMs);
        interfaces = m_Shown;
        return e.ok;
    }
    // A test build looks an interface's IDs up in a listing of its own just before opening it.
    if (!nextIs(K::Open)) unexpected("LIST");
    interfaces = m_Shown;
    return true;
}

bool CReplayBus::probe(const std::string& path, std::uint64_t nowMs) {
    if (!nextIs(K::Probe, &path)) {
        unexpected("PROBE " + path);
        return present(path);
    }
    const bool yes = next()->ok;
    ++m_Next;
    if (!yes && present(path)) {
        std::vector<InterfaceInfo> rest = m_Shown;
        std::erase_if(rest, [&](const InterfaceInfo& i) { return i.path == path; });
        show(rest, nowMs);
    }
    advance(nowMs);
    return yes;
}

bool CReplayBus::open(const std::string& path, std::uint64_t nowMs) {
    if (!nextIs(K::Open, &path)) {
        unexpected("OPEN " + path);
        return false;
    }
    bool ok = next()->ok;
    ++m_Next;
    // An interface that opened but could not be set up for bounded I/O was not one the host
    // could use: on the bus it does not open.
    if (const TraceEvent* e = next(); ok && e != nullptr && e->kind == K::Async && e->path == path && !e->ok)
        ok = false;
    advance(nowMs);
    return ok;
}

void CReplayBus::outputReport(const std::string& path, const Report& report, std::uint64_t nowMs) {
    if (m_Log) m_Log(std::to_string(nowMs) + " OUT " + path + " " + hexReport(report));
    if (m_Failed) return;
    const TraceEvent* e = next();
    if (e == nullptr || e->kind != K::Out || e->path != path || !sameRequest(e->report, report)) {
        mismatch(path, report);
        return;
    }
    ++m_Requests;
    const std::uint8_t command = report[kCommandByte];
    if (command == kStartUpdate) m_Chunks = 0;
    if (command == kWriteData && !isRetry(command)) ++m_Chunks;
    m_LastCommand = command;
    m_LastExchangeFailed = false;
    m_BaseMs = nowMs;
    m_BaseTraceMs = e->ms;
    ++m_Next;
    advance(nowMs);
}

std::optional<std::uint64_t> CReplayBus::nextDueMs() const {
    if (m_Schedule.empty()) return std::nullopt;
    return m_Schedule.begin()->first;
}

void CReplayBus::runDue(std::uint64_t nowMs) {
    while (!m_Schedule.empty() && m_Schedule.begin()->first <= nowMs) {
        auto node = m_Schedule.extract(m_Schedule.begin());
        const Action& action = node.mapped();
        if (action.kind == Action::Kind::Send) {
            if (m_Log) m_Log(std::to_string(node.key()) + " IN " + action.path + " " + hexReport(action.report));
            m_Listener.onInputReport(action.path, action.report);
        } else {
            m_Listener.onDisconnect(action.path);
        }
    }
}

// The update driver sends a chunk again only after its exchange failed.
bool CReplayBus::isRetry(std::uint8_t command) const {
    return command == kWriteData && m_LastCommand == kWriteData && m_LastExchangeFailed;
}

std::string CReplayBus::name(const Report& request) const {
    const std::uint8_t command = request[kCommandByte];
    std::string text = commandName(command);
    if (command == kWriteData) text += ", chunk " + std::to_string(isRetry(command) ? m_Chunks - 1 : m_Chunks);
    return text;
}

void CReplayBus::unexpected(const std::string& asked) {
    if (m_Failed) return;
    m_Failed = true;
    const TraceEvent* e = next();
    m_Messages("replay mismatch: the host asked " + asked +
               (e ? " where trace line " + std::to_string(e->line) + " has: " + e->text
                  : " after the end of the trace"));
}

void CReplayBus::mismatch(const std::string& path, const Report& received) {
    m_Failed = true;
    const TraceEvent* e = next();
    const std::string request = "request " + std::to_string(m_Requests + 1) + " on " + path;
    if (e != nullptr && e->kind == K::Out) {
        const Report& recorded = e->report;
        std::string differing;
        for (std::size_t i = 0; i < received.size(); ++i)
            if (i != kSequenceByte && received[i] != recorded[i]) differing += " " + std::to_string(i);
        m_Messages("replay mismatch at trace line " + std::to_string(e->line) + ": " + request +
                   " differs from the recorded " + name(recorded) + (e->path != path ? " on " + e->path : ""));
        m_Messages("  recorded " + hexReport(recorded));
        m_Messages("  received " + hexReport(received));
        if (!differing.empty()) m_Messages("  bytes differing (the sequence number, byte 5, aside):" + differing);
    } else {
        m_Messages("replay mismatch: " + request + " (" + name(received) + ") where " +
                   (e ? "trace line " + std::to_string(e->line) + " has: " + e->text : "the trace has ended"));
        m_Messages("  received " + hexReport(received));
    }
    // The host learns at once that its device is gone, rather than waiting on replies.
    m_Listener.onDisconnect(path);
}

bool CReplayBus::finish() {
    if (!m_Failed) {
        for (std::size_t i = m_Next; i < m_Trace.events.size(); ++i) {
            const TraceEvent& e = m_Trace.events[i];
            if (!hostMakes(e)) continue;
            m_Failed = true;
            m_Messages("replay incomplete: the host stopped before trace line " + std::to_string(e.line) + ": " +
                       e.text);
            break;
        }
    }
    m_Messages(m_Failed ? "replay FAILED after " + std::to_string(m_Requests) + " matching requests"
                        : "replay passed: " + std::to_string(m_Requests) + " requests matched, the trace played to its end");
    return !m_Failed;
}

}  // namespace vkbd
