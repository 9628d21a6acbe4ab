// virtual-keyboard: serves simulated keyboards on the virtual HID bus.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "options.h"
#include "replay_bus.h"
#include "tcp_server.h"
#include "uhid_transport.h"
#include "virtual_bus.h"

namespace {

// Self-pipe: signal handlers write to index 1, and index 0 is handed to the run loops as the
// descriptor whose readability means stop.
int g_StopPipe[2] = {-1, -1};

// Handler for SIGTERM and SIGINT; it only queues a byte, and the run loop notices it on the pipe.
void onStopSignal(int) {
    const char byte = 1;
    // Nothing but write() is safe here; a full pipe already means "stop".
    [[maybe_unused]] ssize_t n = ::write(g_StopPipe[1], &byte, 1);
}

bool installStopSignals() {
    // Non-blocking so the handler cannot hang on a full pipe; close-on-exec keeps the descriptors
    // out of child processes.
    if (::pipe2(g_StopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}

bool writePortFile(const std::string& path, std::uint16_t port) {
    // Renamed into place so that a test polling for the file never reads half a number.
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "%u\n", static_cast<unsigned>(port));
    if (std::fclose(f) != 0) return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

// Exit status 2 is for command-line mistakes (bad options, --replay with --uhid, an unreadable
// trace), 1 for setup failures (log file, signals, transport, port file), 3 when a replay did not
// match the host, 0 otherwise.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    vkbd::ServerOptions options;
    std::string error;
    if (!vkbd::parseOptions(args, options, error)) {
        std::fprintf(stderr, "virtual-keyboard: %s\n%s", error.c_str(), "Try --help.\n");
        return 2;
    }
    if (options.help) {
        std::fputs(vkbd::usageText(), stdout);
        return 0;
    }

    std::FILE* log = nullptr;
    if (!options.logPath.empty()) {
        log = std::fopen(options.logPath.c_str(), "w");
        if (!log) {
            std::fprintf(stderr, "virtual-keyboard: cannot write %s\n", options.logPath.c_str());
            return 1;
        }
    }
    // Stays empty when no --log was given, so the bus receives no sink to call.
    vkbd::CVirtualBus::LogSink sink;
    if (log) {
        sink = [log](const std::string& line) {
            std::fprintf(log, "%s\n", line.c_str());
            // Flushed per line: the log is read while the server still runs.
            std::fflush(log);
        };
    }

    if (!installStopSignals()) {
        std::fprintf(stderr, "virtual-keyboard: cannot set up signal handling\n");
        return 1;
    }

    std::optional<vkbd::Trace> trace;
    if (!options.replayPath.empty()) {
        if (options.uhid) {
            std::fprintf(stderr, "virtual-keyboard: --replay serves the TCP bus only, not --uhid\n");
            return 2;
        }
        std::ifstream in(options.replayPath, std::ios::binary);
        trace.emplace();
        // When the stream never opened the message says so; otherwise it carries readTrace's own
        // error text.
        if (!in || !vkbd::readTrace(in, *trace, error)) {
            std::fprintf(stderr, "virtual-keyboard: %s: %s\n", options.replayPath.c_str(),
                         in ? error.c_str() : "cannot read");
            return 2;
        }
    }

    if (options.uhid) {
        vkbd::CUhidTransport transport;
        vkbd::CVirtualBus bus(options.devices, transport, sink);
        if (!transport.start(bus, error)) {
            std::fprintf(stderr, "virtual-keyboard: %s\n", error.c_str());
            return 1;
        }
        // In UHID mode a single UHID line replaces the PORT line as the readiness signal.
        std::printf("UHID\n");
        std::fflush(stdout);
        transport.run(bus, {g_StopPipe[0], options.exitOnStdinEof, options.lifetimeMs});
        // Received images are written only after the run loop returns, that is, once a stop
        // condition has fired.
        bus.saveImages();
        if (log) std::fclose(log);
        return 0;
    }

    vkbd::CTcpServer server;
    if (!server.listen(options.port, error)) {
        std::fprintf(stderr, "virtual-keyboard: %s\n", error.c_str());
        return 1;
    }
    // The bus is created even when a replay is loaded, but in that case only the replay is served.
    vkbd::CVirtualBus bus(options.devices, server, sink);
    std::optional<vkbd::CReplayBus> replay;
    if (trace) {
        replay.emplace(std::move(*trace), options.replayFast, server, sink, [](const std::string& line) {
            std::fprintf(stderr, "virtual-keyboard: %s\n", line.c_str());
            std::fflush(stderr);
        });
    }

    // The port file is written before the PORT line, so a reader of either sees a listening
    // socket; port 0 has by now become the real port.
    if (!options.portFile.empty() && !writePortFile(options.portFile, server.port())) {
        std::fprintf(stderr, "virtual-keyboard: cannot write %s\n", options.portFile.c_str());
        return 1;
    }
    std::printf("PORT %u\n", static_cast<unsigned>(server.port()));
    std::fflush(stdout);

    vkbd::StopConditions stop;
    stop.stopFd = g_StopPipe[0];
    stop.stdinEof = options.exitOnStdinEof;
    stop.lifetimeMs = options.lifetimeMs;
    if (replay) {
        server.run(*replay, stop);
        // finish() decides the exit status: 3 when the host did not follow the trace.
        const bool passed = replay->finish();
        if (log) std::fclose(log);
        return passed ? 0 : 3;
    }
    server.run(bus, stop);

    bus.saveImages();
    if (log) std::fclose(log);
    return 0;
}
