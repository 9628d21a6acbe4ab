#include "../base/messages.h"
#include "device_lock.h"
#include "trace_session.h"
#include "zapload_main.h"

namespace {

int run(int argc, const char* const* argv) {
    zapload::prepareConsole();
    // Before anything else: a run that cannot have the devices to itself touches none.
    if (!zapload::lockDevices()) {
        zapload::standardConsole().error(zapload::kMsgAnotherRun);
        return 1;
    }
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

}  // namespace

#if defined(_WIN32)
#include <string>
#include <vector>

#include "../base/wide_text.h"

// Windows hands the arguments over as UTF-16; narrow ones would have passed through the ANSI
// code page and lost every character outside it, those of file names included.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        std::wstring_view arg(wargv[i]);
        args.push_back(zapload::utf8FromUtf16(std::u16string(arg.begin(), arg.end())));
    }
    std::vector<const char*> argv;
    for (const auto& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
