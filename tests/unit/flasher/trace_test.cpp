/*
 * Tests the trace layer. CTraceLog writes a header line and then one clock-stamped line per event
 * to a TraceSink, and traceToken and traceArguments turn text into single space-free words.
 * CTracingBackend sits between a HID manager and a FakeBackend and logs each call with its
 * outcome. CTraceSession either passes the run's backend through untouched or traces it.
 * MemorySink lets the tests read the written text and make writes fail after a set number of
 * lines.
 */
#include <gtest/gtest.h>

#include "cli/trace_session.h"
#include "fake_hid.h"
#include "hid/hid_manager.h"
#include "hid/trace/tracing_backend.h"

namespace zapload {
namespace {

// Accepts up to writable lines, then refuses every later one without storing it, as a trace file
// that stops taking writes would.
class MemorySink : public TraceSink {
public:
    bool writeLine(std::string_view line) override {
        if (writable == 0) return false;
        --writable;
        text.append(line);
        return true;
    }
    std::string text;
    int writable = 1000;
};

// A trace clock that moves on by one millisecond at every event.
CTraceLog::MsClock steppingClock() {
    // The counter returns its value before stepping, so the first event is stamped 0 and the next
    // 1.
    return [ms = std::uint64_t{0}]() mutable { return ms++; };
}

TEST(TraceLog, HeaderThenStampedEvents) {
    MemorySink sink;
    CTraceLog log(sink, steppingClock(), nullptr);
    log.event("LIST OK");
    log.event("END 0");
    EXPECT_EQ(sink.text, "ZAPLOAD-TRACE 1\n0 LIST OK\n1 END 0\n");
}

TEST(TraceLog, TokensKeepOneArgumentOneWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\\\\?\\hid#vid_6c1d&pid_5200#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         "\\\\?\\hid#vid_6c1d&pid_5200#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}"},
        {"fw 1.bin", "fw%201.bin"},
        {"100%", "100%25"},
        {std::string("\xC9\xFD\t", 3), "%C9%FD%09"},
        {"", "%00"},
    };
    // Per the cases, spaces, percent signs, control bytes and non-ASCII bytes become uppercase %XX
    // escapes, and empty text becomes %00 so it still fills one word.
    for (const auto& [text, token] : cases) EXPECT_EQ(traceToken(text), token) << text;
}

TEST(TraceArguments, OnlyTheFirmwareFileNameIsKept) {
    const char* argv[] = {"/usr/local/bin/zapload4", "-f", "C:\\Users\\Bob Smith\\Downloads\\fw 2.bin",
                          "-dv", "6c1d", "-dp", "5200", "-f", "/home/bob/fw.hex", "-f", "D:fw.jfw", "-r"};
    // argv[0] is dropped, and each -f value keeps only what follows its last slash, backslash or
    // drive colon before escaping, so the Windows path ends as fw%202.bin and D:fw.jfw as fw.jfw;
    // other values pass through unchanged.
    EXPECT_EQ(traceArguments(12, argv), "-f fw%202.bin -dv 6c1d -dp 5200 -f fw.hex -f fw.jfw -r");
    // With only the program name there is nothing to trace, giving an empty string.
    EXPECT_EQ(traceArguments(1, argv), "");
}

// Stacks a FakeBackend under CTracingBackend. Members are built in declaration order, so clock
// comes before the bus that takes it, and sink and bus come before the log and traced backend that
// refer to them. The log clock always returns 7, so every event line starts with 7.
class TracedBackend : public ::testing::Test {
protected:
    TracedBackend() {
        settings.appVendorId = 0x6C1D;
        settings.appProductIds[0] = 0x5200;
    }

    // Splits the sink text at newlines; any text after the last newline is left out.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::size_t start = 0, end;
        while ((end = sink.text.find('\n', start)) != std::string::npos) {
            out.push_back(sink.text.substr(start, end - start));
            start = end + 1;
        }
        return out;
    }

    test::FakeClock clock;
    test::FakeBackend bus{clock};
    FlasherSettings settings;
    MemorySink sink;
    CTraceLog log{sink, [] { return std::uint64_t{7}; }, nullptr};
    CTracingBackend traced{bus, log};
};

TEST_F(TracedBackend, EveryCallAndItsOutcome) {
    auto& app = bus.add("app 0", 0x6C1D, 0x5200);
    app.answer = [](const test::Report& request) {
        return request[6] == 0x60 ? std::vector<test::Report>{test::makeReply(0x60, 0x10)} : std::vector<test::Report>{};
    };
    bus.add("mouse", 0x1234, 0x0001, 0x01, 2);
    bus.add("locked", 0x6C1D, 0x5200).openable = false;
    {
        CHidManager manager(traced, settings);
        manager.refresh();
        // Of the three devices only app 0 counts: mouse has other IDs and is closed after opening,
        // and locked fails to open.
        ASSERT_EQ(manager.deviceCount, 1u);
        std::uint8_t request[kReportSize] = {0xB2, 0xAA, 0x55, 0x03, 0xFC, 0x01, 0x60, 0x60};
        std::uint8_t reply[65] = {};
        EXPECT_EQ(manager.head->transact(request, reply), kIoOk);
        EXPECT_EQ(reply[8], 0x60);
        // app 0 answers only when byte 6 is 0x60, so this request gets no reply and times out.
        request[6] = request[7] = 0x61;
        EXPECT_EQ(manager.head->transact(request, reply), kIoTimeout);
        // After removal the next refresh probes the old device, closes it and lists the rest
        // again, as the last expected trace lines show.
        bus.remove("app 0");
        manager.refresh();
        EXPECT_EQ(manager.deviceCount, 0u);
    }
    const std::string hello = "B2AA5503FC016060" + std::string(50, '0');
    const std::string hello2 = "B2AA5503FC016161" + std::string(50, '0');
    const std::string answer = "B10000100000A30060" + std::string(48, '0');
    // Each transaction is preceded by a DISCARD line, and OUT and IN lines carry the report bytes
    // as uppercase hex, or - when nothing came.
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "ZAPLOAD-TRACE 1",
                           "7 LIST OK app%200 mouse locked",
                           "7 OPEN app%200 OK 6c1d 5200 100 8c 1",
                           "7 ASYNC app%200 OK",
                           "7 OPEN mouse OK 1234 1 100 1 2",
                           "7 CLOSE mouse",
                           "7 OPEN locked FAIL",
                           "7 DISCARD app%200",
                           "7 OUT app%200 " + hello + " OK",
                           "7 IN app%200 " + answer + " OK",
                           "7 DISCARD app%200",
                           "7 OUT app%200 " + hello2 + " OK",
                           "7 IN app%200 - TIMEOUT",
                           "7 PROBE app%200 NO",
                           "7 CLOSE app%200",
                           "7 LIST OK mouse locked",
                           "7 OPEN mouse OK 1234 1 100 1 2",
                           "7 CLOSE mouse",
                           "7 OPEN locked FAIL",
                       }));
}

TEST_F(TracedBackend, FailedWritesAndEnumerationsAreRecorded) {
    bus.add("gone", 0x6C1D, 0x5200).failWrites = true;
    auto connection = traced.open("gone");
    ASSERT_NE(connection, nullptr);
    std::uint8_t report[kReportSize] = {0xB2};
    EXPECT_EQ(connection->writeReport(report, 1000), kIoFailed);
    // Destroying the connection is what writes the CLOSE line checked below.
    connection.reset();
    // Index 0 is the header and index 1 the OPEN, so the failed write is at index 2.
    EXPECT_EQ(lines().at(2), "7 OUT gone B2" + std::string(64, '0') + " FAIL");
    EXPECT_EQ(lines().at(3), "7 CLOSE gone");
}

TEST(TraceSession, WithoutTraceTheRunUsesItsOwnBackendAndConsole) {
    test::FakeClock clock;
    test::FakeBackend bus{clock};
    RecordingConsole console;
    CTraceSession session(bus, console);
    // Without start the session hands out the bus itself, not a tracing wrapper.
    EXPECT_EQ(&session.backend(), &bus);
    session.finish(0);
    EXPECT_EQ(console.err, "");
}

TEST(TraceSession, AnUnwritableTraceCostsOneLineAndNothingElse) {
    const char* argv[] = {"zapload4", "-r", "-dv", "6c1d", "-dp", "5200"};
    for (int writable : {0, 2, 5}) {  // no file at all, and failures at the first and a later event
        test::FakeClock clock;
        test::FakeBackend bus{clock};
        bus.add("app", 0x6C1D, 0x5200);
        RecordingConsole console;
        CTraceSession session(bus, console);
        auto sink = std::make_unique<MemorySink>();
        sink->writable = writable;
        MemorySink* seen = sink.get();
        // With writable 0 no sink is given at all; the other cases fail once their line allowance
        // runs out.
        session.start(writable == 0 ? nullptr : std::move(sink), "zapload4", "linux", 6, argv);
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> paths;
            // Listing and opening must keep working after the trace has failed.
            EXPECT_TRUE(session.backend().listInterfaces(paths));
            EXPECT_EQ(paths, std::vector<std::string>{"app"});
            EXPECT_NE(session.backend().open("app"), nullptr);
        }
        session.finish(1);
        // Every case ends with the same single message, written by finish.
        EXPECT_EQ(console.err, kMsgTraceNotWritten) << writable;
        if (writable == 5) {
            EXPECT_EQ(seen->text.substr(0, 16), "ZAPLOAD-TRACE 1\n");
            // The ARGS line carries the arguments without the program name.
            EXPECT_NE(seen->text.find(" ARGS -r -dv 6c1d -dp 5200\n"), std::string::npos) << seen->text;
        }
    }
}

}  // namespace
}  // namespace zapload
