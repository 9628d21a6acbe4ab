/*
 * Tests the replay bus, which serves a host the results from a recorded trace and checks each
 * request against it, and also tests the trace reader. Recorder turns every listener callback into
 * a string, so a test can compare the whole sequence at once. The Replay fixture builds a
 * CReplayBus from trace text, a fast flag, that recorder and a sink that collects the bus's text
 * lines in `messages`. Tests act as the host: they list, open and send output reports, call runDue
 * to release queued replies, and call finish to check the outcome. TimedReplay turns fast off, so
 * replies keep their recorded delays.
 */
#include "replay_bus.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_frames.h"
#include "virtual_bus.h"

namespace vkbd {
namespace {

using test::control;
using test::writePhase;

// Input reports are recorded as full hex, so the expected events can quote the exact frames that
// were recorded.
struct Recorder : CBusListener {
    std::vector<std::string> events;
    void onInputReport(const std::string& path, const Report& r) override {
        events.push_back("IN " + path + " " + hexReport(r));
    }
    void onArrive(const InterfaceInfo& iface) override { events.push_back("ARRIVE " + iface.path); }
    void onRemove(const std::string& path) override { events.push_back("REMOVE " + path); }
    void onDisconnect(const std::string& path) override { events.push_back("DISCONNECT " + path); }
};

// A reader failure becomes a non-fatal test failure that shows the reader's error, and the
// possibly partial trace is still returned.
Trace parse(const std::string& text) {
    std::istringstream in(text);
    Trace trace;
    std::string error;
    EXPECT_TRUE(readTrace(in, trace, error)) << error;
    return trace;
}

// Only bytes 0, 6 and 8 are set and byte 8 holds the command. The same bytes go into the trace and
// into the expected events, so both sides match.
Report reply(std::uint8_t command) {
    Report r{};
    r[0] = 0xB1;
    r[6] = 0xA3;
    r[8] = command;
    return r;
}

std::string hex(const Report& r) { return hexReport(r); }

// A host that lists, opens the keyboard (the test build looks its IDs up first), reads its
// version, writes two chunks (the second twice, after a time-out) and fails the third write.
std::string conversation() {
    return "ZAPLOAD-TRACE 1\n"
           "0 START zapload4 0.14 linux\n"
           "0 ARGS -f fw.bin -dv 6c1d -dp 5200\n"
           "1 LIST OK /dev/hidraw0 /dev/hidraw1\n"
           "2 OPEN /dev/hidraw0 OK 6c1d 5200 100 8c 1\n"
           "2 ASYNC /dev/hidraw0 OK\n"
           "3 OPEN /dev/hidraw1 FAIL\n"
           "10 DISCARD /dev/hidraw0\n"
           "10 OUT /dev/hidraw0 " + hex(control({0x60}, 1)) + " OK\n"
           "14 IN /dev/hidraw0 " + hex(reply(0x60)) + " OK\n"
           "20 OUT /dev/hidraw0 " + hex(writePhase({0x63}, 2)) + " OK\n"
           "21 IN /dev/hidraw0 " + hex(reply(0x63)) + " OK\n"
           "30 OUT /dev/hidraw0 " + hex(writePhase({0x64, 1}, 3)) + " OK\n"
           "31 IN /dev/hidraw0 " + hex(reply(0x64)) + " OK\n"
           "40 OUT /dev/hidraw0 " + hex(writePhase({0x64, 2}, 4)) + " OK\n"
           "1040 IN /dev/hidraw0 - TIMEOUT\n"
           "1041 DISCARD /dev/hidraw0\n"
           "1041 OUT /dev/hidraw0 " + hex(writePhase({0x64, 2}, 5)) + " OK\n"
           "1045 IN /dev/hidraw0 " + hex(reply(0x64)) + " OK\n"
           "1050 OUT /dev/hidraw0 " + hex(writePhase({0x64, 3}, 6)) + " FAIL\n"
           "1050 CLOSE /dev/hidraw0\n"
           "1051 END 1\n";
}

class Replay : public ::testing::Test {
protected:
    explicit Replay(bool fast = true) : fast_(fast) {}
    void start(const std::string& text) {
        // emplace replaces any earlier bus. The sink appends a newline to each line, so the
        // searches below can match whole lines.
        bus.emplace(parse(text), fast_, rec, nullptr, [this](const std::string& line) { messages += line + "\n"; });
    }
    // Formats each interface as its path followed by four bare hex IDs, and fails the test when
    // list returns false.
    std::vector<std::string> listed(std::uint64_t now) {
        std::vector<InterfaceInfo> interfaces;
        EXPECT_TRUE(bus->list(now, interfaces));
        std::vector<std::string> out;
        for (const auto& i : interfaces) {
            char ids[32];
            std::snprintf(ids, sizeof ids, " %x %x %x %x", i.vendorId, i.productId, i.usagePage, i.usage);
            out.push_back(i.path + ids);
        }
        return out;
    }

    bool fast_;
    Recorder rec;
    std::optional<CReplayBus> bus;
    std::string messages;
};

TEST_F(Replay, PlaysTheRecordedDevicesToTheEnd) {
    start(conversation());
    const std::vector<std::string> shown = {"/dev/hidraw0 6c1d 5200 8c 1", "/dev/hidraw1 0 0 0 0"};
    EXPECT_EQ(listed(100), shown);
    // The trace holds a single LIST, yet repeated listings before and after the open all give the
    // same two interfaces. hidraw1 shows zeros because its recorded OPEN carries no IDs.
    EXPECT_EQ(listed(100), shown) << "the look-up before an open is not the next listing";
    EXPECT_TRUE(bus->open("/dev/hidraw0", 100));
    EXPECT_EQ(listed(100), shown);
    EXPECT_FALSE(bus->open("/dev/hidraw1", 100));

    // Sequence numbers of its own: a host that sent other frames before would number these so.
    bus->outputReport("/dev/hidraw0", control({0x60}, 9), 200);
    // Replies reach the recorder only through runDue. The host's sequence numbers start at 9
    // rather than 1, and the requests still match.
    bus->runDue(200);
    bus->outputReport("/dev/hidraw0", writePhase({0x63}, 10), 201);
    bus->outputReport("/dev/hidraw0", writePhase({0x64, 1}, 11), 202);
    bus->outputReport("/dev/hidraw0", writePhase({0x64, 2}, 12), 203);
    bus->runDue(203);
    // The two ARRIVE events come from the listing. The chunk-2 write sent at 203 gets no reply,
    // because the trace records that read as TIMEOUT.
    EXPECT_EQ(rec.events, (std::vector<std::string>{
                              "ARRIVE /dev/hidraw0", "ARRIVE /dev/hidraw1", "IN /dev/hidraw0 " + hex(reply(0x60)),
                              "IN /dev/hidraw0 " + hex(reply(0x63)), "IN /dev/hidraw0 " + hex(reply(0x64))}))
        << "no reply for the read that timed out";
    // The host resends chunk 2 1000 ms after the first attempt, just as the trace resends it at
    // 1041 after the time-out at 1040.
    bus->outputReport("/dev/hidraw0", writePhase({0x64, 2}, 13), 1203);
    bus->runDue(1203);
    // Seven events: the earlier five, the resent chunk's reply and a DISCONNECT.
    EXPECT_EQ(rec.events.size(), 7u);
    EXPECT_EQ(rec.events.back(), "DISCONNECT /dev/hidraw0") << "the write that failed fails on the bus";
    EXPECT_EQ(rec.events[rec.events.size() - 2], "IN /dev/hidraw0 " + hex(reply(0x64)));
    EXPECT_TRUE(bus->finish()) << messages;
    // Five requests: one for each outputReport call the host made.
    EXPECT_EQ(bus->requestsMatched(), 5u);
    EXPECT_NE(messages.find("replay passed: 5 requests matched"), std::string::npos) << messages;
}

TEST_F(Replay, AChangedRequestFailsNamingTheFrameAndBothVersions) {
    start(conversation());
    listed(0);
    ASSERT_TRUE(bus->open("/dev/hidraw0", 0));
    bus->open("/dev/hidraw1", 0);
    bus->outputReport("/dev/hidraw0", control({0x60}, 1), 1);
    bus->outputReport("/dev/hidraw0", writePhase({0x63}, 2), 2);
    bus->outputReport("/dev/hidraw0", writePhase({0x64, 1}, 3), 3);
    // The payload is {0x64, 7} where the trace has {0x64, 2}. Byte 7 differs (7 against 2), and so
    // does checksum byte 8 (0x6B against 0x66), which gives "7 8".
    const Report changed = writePhase({0x64, 7}, 4);
    bus->outputReport("/dev/hidraw0", changed, 4);
    // The mismatch takes effect during outputReport itself; no runDue is needed for failed() or
    // for the DISCONNECT.
    EXPECT_TRUE(bus->failed());
    EXPECT_EQ(rec.events.back(), "DISCONNECT /dev/hidraw0") << "the host learns of it at once";
    EXPECT_NE(messages.find("replay mismatch at trace line 15: request 4 on /dev/hidraw0 differs from the "
                            "recorded WriteData, chunk 1\n"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("  recorded " + hex(writePhase({0x64, 2}, 4)) + "\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("  received " + hex(changed) + "\n"), std::string::npos) << messages;
    EXPECT_NE(messages.find("bytes differing (the sequence number, byte 5, aside): 7 8\n"), std::string::npos)
        << messages;
    EXPECT_FALSE(bus->finish());
}

// Each case starts a fresh bus on the same trace and drives it in a way the trace does not record.
// finish must fail and must emit the case's message.
TEST_F(Replay, OtherDeviationsFailToo) {
    struct Case {
        const char* name;
        std::function<void(CReplayBus&)> host;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"a probe where the trace lists", [](CReplayBus& b) { b.probe("/dev/hidraw0", 0); },
         "replay mismatch: the host asked PROBE /dev/hidraw0 where trace line 4 has: 1 LIST OK"},
        {"another path opened",
         [](CReplayBus& b) {
             std::vector<InterfaceInfo> i;
             b.list(0, i);
             b.open("/dev/hidraw1", 0);
         },
         "replay mismatch: the host asked OPEN /dev/hidraw1 where trace line 5 has: 2 OPEN /dev/hidraw0 OK"},
        {"a host that stops early",
         [](CReplayBus& b) {
             std::vector<InterfaceInfo> i;
             b.list(0, i);
             b.open("/dev/hidraw0", 0);
             b.open("/dev/hidraw1", 0);
         },
         "replay incomplete: the host stopped before trace line 9: 10 OUT /dev/hidraw0 B2"},
    };
    for (const Case& c : cases) {
        // start replaces the bus, but the sink keeps writing into this fixture's string, so it is
        // cleared for each case.
        messages.clear();
        start(conversation());
        c.host(*bus);
        EXPECT_FALSE(bus->finish()) << c.name;
        EXPECT_NE(messages.find(c.message), std::string::npos) << c.name << ":\n" << messages;
    }
}

class TimedReplay : public Replay {
protected:
    TimedReplay() : Replay(false) {}
};

// The request goes out at 500. Its reply is recorded at 14 against the request at 10, so it falls
// due at 504.
TEST_F(TimedReplay, RepliesKeepTheirRecordedDelay) {
    start(conversation());
    listed(0);
    bus->open("/dev/hidraw0", 0);
    bus->open("/dev/hidraw1", 0);
    bus->outputReport("/dev/hidraw0", control({0x60}, 1), 500);
    EXPECT_EQ(bus->nextDueMs(), 504u) << "recorded 4 ms after its request";
    bus->runDue(503);
    // These two events are only the ARRIVEs from the listing; the reply is not yet due at 503.
    EXPECT_EQ(rec.events.size(), 2u);
    bus->runDue(504);
    EXPECT_EQ(rec.events.back(), "IN /dev/hidraw0 " + hex(reply(0x60)));
}

// Each input comes with the text its error must begin with.
TEST(TraceReader, RefusesWhatItCannotReplay) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "line 1: empty file"},
        {"0 LIST OK\n", "line 1: not a trace"},
        {"ZAPLOAD-TRACE 2\n", "line 1: trace format 2, this program reads format 1"},
        {"ZAPLOAD-TRACE 1\nLIST OK\n", "line 2: expected"},
        {"ZAPLOAD-TRACE 1\n1 OUT p B2 OK\n", "line 2: malformed event: 1 OUT p B2 OK"},
        {"ZAPLOAD-TRACE 1\n1 OPEN p OK 6c1d\n", "line 2: malformed event"},
        {"ZAPLOAD-TRACE 1\n1 IN p - OK\n", "line 2: malformed event"},
        {"ZAPLOAD-TRACE 1\n1 WATCH\n", "line 2: malformed event"},
    };
    for (const auto& [text, why] : cases) {
        std::istringstream in(text);
        Trace trace;
        std::string error;
        EXPECT_FALSE(readTrace(in, trace, error)) << text;
        EXPECT_EQ(error.substr(0, why.size()), why) << text;
    }
}

}  // namespace
}  // namespace vkbd
