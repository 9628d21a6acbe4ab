/*
 * Wraps an inner HID backend and each connection it opens, passing every call through unchanged
 * and then logging one trace line with the call's arguments and outcome. open hands back a
 * CTracingConnection that owns the inner connection and shares the same log. Its later reads,
 * writes and its closing are traced under the path token computed at open time. Each line is
 * logged only after the inner call returns, so a call that never returns leaves no line.
 */
#include "tracing_backend.h"

#include <cstdio>

namespace zapload {

namespace {

class CTracingConnection : public HidConnection {
public:
    CTracingConnection(std::unique_ptr<HidConnection> inner, std::string path, CTraceLog& log)
        : inner_(std::move(inner)), path_(std::move(path)), log_(log) {}

    ~CTracingConnection() override {
        // The inner connection is released first, so the CLOSE line is written only after the
        // inner connection's destructor has run.
        inner_.reset();
        log_.event("CLOSE " + path_);
    }

    const HidInterfaceInfo& info() const override { return inner_->info(); }

    bool reopenForAsyncIo() override {
        const bool ok = inner_->reopenForAsyncIo();
        log_.event("ASYNC " + path_ + (ok ? " OK" : " FAIL"));
        return ok;
    }

    void discardInput() override {
        inner_->discardInput();
        log_.event("DISCARD " + path_);
    }

    int writeReport(const std::uint8_t* report, unsigned timeoutMs) override {
        const int result = inner_->writeReport(report, timeoutMs);
        // All kReportSize bytes are logged whatever the result, since the outgoing buffer is the
        // caller's own data.
        log_.event("OUT " + path_ + " " + traceHex(report, kReportSize) + " " + traceResult(result));
        return result;
    }

    int readReport(std::uint8_t* report, unsigned timeoutMs) override {
        const int result = inner_->readReport(report, timeoutMs);
        // A failed read leaves the caller's buffer as it was: there is nothing to show.
        const std::string data = result == kIoOk ? traceHex(report, kReportSize) : std::string("-");
        log_.event("IN " + path_ + " " + data + " " + traceResult(result));
        return result;
    }

private:
    std::unique_ptr<HidConnection> inner_;
    std::string path_;  // as a trace token
    CTraceLog& log_;
};

// Lower-case hex with no padding, so 0x00FF logs as "ff". The 8-byte buffer holds the at most four
// digits plus the terminator.
std::string hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

}  // namespace

bool CTracingBackend::listInterfaces(std::vector<std::string>& paths) {
    // paths may already hold entries; only those from index before onward were appended by this
    // call, and only they are logged.
    const std::size_t before = paths.size();
    const bool ok = inner_.listInterfaces(paths);
    std::string line = ok ? "LIST OK" : "LIST FAIL";
    for (std::size_t i = before; i < paths.size(); ++i) {
        line += ' ';
        line += traceToken(paths[i]);
    }
    log_.event(line);
    return ok;
}

bool CTracingBackend::probe(const std::string& path) {
    const bool present = inner_.probe(path);
    log_.event("PROBE " + traceToken(path) + (present ? " YES" : " NO"));
    return present;
}

std::unique_ptr<HidConnection> CTracingBackend::open(const std::string& path) {
    auto connection = inner_.open(path);
    const std::string token = traceToken(path);
    if (!connection) {
        log_.event("OPEN " + token + " FAIL");
        return nullptr;
    }
    const HidInterfaceInfo& i = connection->info();
    log_.event("OPEN " + token + " OK " + hex16(i.vendorId) + " " + hex16(i.productId) + " " +
               hex16(i.versionNumber) + " " + hex16(i.usagePage) + " " + hex16(i.usage));
    return std::make_unique<CTracingConnection>(std::move(connection), token, log_);
}

}  // namespace zapload
