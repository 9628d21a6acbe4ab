// A HID backend that writes every call made to another backend, and its outcome, to a trace:
// the same decorator serves every platform's backend, so the backends know nothing of traces.
#pragma once

#include <memory>

#include "../hid_backend.h"
#include "trace_log.h"

namespace zapload {

class CTracingBackend : public HidBackend {
public:
    CTracingBackend(HidBackend& inner, CTraceLog& log) : inner_(inner), log_(log) {}

    bool listInterfaces(std::vector<std::string>& paths) override;
    bool probe(const std::string& path) override;
    std::unique_ptr<HidConnection> open(const std::string& path) override;

private:
    HidBackend& inner_;
    CTraceLog& log_;
};

}  // namespace zapload
