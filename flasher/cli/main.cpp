#include "trace_session.h"
#include "zapload_main.h"

int main(int argc, char** argv) {
    zapload::setChineseLocale();
    auto backend = zapload::createHidBackend();
    zapload::Console& console = zapload::standardConsole();
    zapload::CTraceSession trace(*backend, console);
    bool traceRequested = false;
    if (std::FILE* file = zapload::openTraceFile(traceRequested); traceRequested) {
        trace.start(file != nullptr ? std::make_unique<zapload::FileTraceSink>(file) : nullptr,
                    ZAPLOAD_PROGRAM_NAME, zapload::platformName(), argc, argv);
    }
    const int status = zapload::zaploadMain(argc, argv, trace.backend(), console, zapload::systemClock());
    trace.finish(status);
    return status;
}
