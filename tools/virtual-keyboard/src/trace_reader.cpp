/*
 * Reads a flasher trace into TraceEvent records. readTrace checks that the header line names
 * exactly this format version. It then takes each non-empty line's leading millisecond time and
 * hands the remaining words to parseEvent. It stops at the first bad line and reports its 1-based
 * number. Every number goes through parseDigits with a base and an upper limit, so it is
 * range-checked before it is narrowed.
 */
#include "trace_reader.h"

#include <sstream>

#include "number_text.h"

namespace vkbd {

namespace {

bool parseNumber(const std::string& text, int base, std::uint64_t limit, std::uint64_t& value) {
    return parseDigits(text, base, limit, value);
}

bool parseHex16(const std::string& text, std::uint16_t& value) {
    std::uint64_t v;
    // The 0xFFFF limit keeps the cast below lossless: "1234" gives 0x1234, while a five-digit
    // value is rejected.
    if (!parseNumber(text, 16, 0xFFFF, v)) return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool parseReport(const std::string& text, Report& report) {
    // Two hex digits per byte with no separators, so the text must be exactly twice as long as the
    // report; each pair, such as "B1", becomes one byte.
    if (text.size() != report.size() * 2) return false;
    for (std::size_t i = 0; i < report.size(); ++i) {
        std::uint64_t byte;
        if (!parseNumber(text.substr(2 * i, 2), 16, 0xFF, byte)) return false;
        report[i] = static_cast<std::uint8_t>(byte);
    }
    return true;
}

bool parseResult(const std::string& text, int& result) {
    if (text == "OK") {
        result = kTraceOk;
    } else if (text == "TIMEOUT") {
        result = kTraceTimeout;
    } else if (text == "FAIL") {
        result = kTraceFailed;
    } else {
        std::uint64_t v;
        // Any other word must be a decimal no larger than 0x7FFFFFFF, so the cast to int can never
        // come out negative.
        if (!parseNumber(text, 10, 0x7FFFFFFF, v)) return false;
        result = static_cast<int>(v);
    }
    return true;
}

// One event line, split into words after its time.
bool parseEvent(const std::vector<std::string>& w, TraceEvent& e) {
    using K = TraceEvent::Kind;
    // readTrace calls this only after checking that at least one word is left, so w[0] exists. n
    // counts the event word itself: "OUT path hex OK" gives n == 4.
    const std::string& kind = w[0];
    const std::size_t n = w.size();
    if (kind == "START") {
        e.kind = K::Start;
        return n == 4;
    }
    if (kind == "ARGS") {
        e.kind = K::Args;
        e.args.assign(w.begin() + 1, w.end());
        return true;
    }
    if (kind == "LIST") {
        e.kind = K::List;
        if (n < 2 || (w[1] != "OK" && w[1] != "FAIL")) return false;
        e.ok = w[1] == "OK";
        e.paths.assign(w.begin() + 2, w.end());
        return true;
    }
    if (kind == "END") {
        e.kind = K::End;
        return n == 2;
    }
    if (n < 2) return false;
    e.path = w[1];
    if (kind == "PROBE") {
        e.kind = K::Probe;
        // ok is set only for YES; a NO line is still well-formed and leaves ok false.
        e.ok = n == 3 && w[2] == "YES";
        return n == 3 && (w[2] == "YES" || w[2] == "NO");
    }
    if (kind == "OPEN") {
        e.kind = K::Open;
        // A failed open carries no IDs and leaves ok false.
        if (n == 3 && w[2] == "FAIL") return true;
        e.ok = true;
        e.info.path = e.path;
        std::uint16_t version;
        // All five hex fields must parse. The third one is parsed into a local and is not stored
        // in info.
        return n == 8 && w[2] == "OK" && parseHex16(w[3], e.info.vendorId) && parseHex16(w[4], e.info.productId) &&
               parseHex16(w[5], version) && parseHex16(w[6], e.info.usagePage) && parseHex16(w[7], e.info.usage);
    }
    if (kind == "ASYNC") {
        e.kind = K::Async;
        e.ok = n == 3 && w[2] == "OK";
        return n == 3 && (w[2] == "OK" || w[2] == "FAIL");
    }
    if (kind == "DISCARD" || kind == "CLOSE") {
        e.kind = kind == "DISCARD" ? K::Discard : K::Close;
        return n == 2;
    }
    if (kind == "OUT") {
        e.kind = K::Out;
        return n == 4 && parseReport(w[2], e.report) && parseResult(w[3], e.result);
    }
    if (kind == "IN") {
        e.kind = K::In;
        if (n != 4 || !parseResult(w[3], e.result)) return false;
        // A failed or timed-out read has no data, so its report word must be "-" and the report
        // stays zeroed.
        return e.result == kTraceOk ? parseReport(w[2], e.report) : w[2] == "-";
    }
    return false;
}

}  // namespace

bool readTrace(std::istream& in, Trace& trace, std::string& error) {
    trace = Trace{};
    std::string line;
    std::size_t number = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    // The counter is raised before each read, so the error names the line just read, starting at
    // 1.
    ++number;
    if (!std::getline(in, line)) return fail("empty file");
    // Dropping a trailing carriage return lets files with CRLF endings parse the same way.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("ZAPLOAD-TRACE ", 0) != 0) return fail("not a trace (no ZAPLOAD-TRACE line)");
    // Position 14 is just past the "ZAPLOAD-TRACE " prefix, so the message quotes only the version
    // the file claims.
    if (line != "ZAPLOAD-TRACE " + std::to_string(kTraceVersion))
        return fail("trace format " + line.substr(14) + ", this program reads format " + std::to_string(kTraceVersion));
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped but still counted, which keeps later line numbers true to the
        // file.
        if (line.empty()) continue;
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        TraceEvent e;
        e.line = number;
        e.text = line;
        // Each line needs at least a time and an event word; the time may be any 64-bit decimal.
        if (w.size() < 2 || !parseNumber(w[0], 10, UINT64_MAX, e.ms)) return fail("expected \"<ms> <event> ...\"");
        w.erase(w.begin());
        if (!parseEvent(w, e)) return fail("malformed event: " + line);
        trace.events.push_back(std::move(e));
    }
    return true;
}

}  // namespace vkbd
