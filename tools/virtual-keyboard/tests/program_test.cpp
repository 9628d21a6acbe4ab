// virtual-keyboard as a process: its PORT line, a whole update over TCP
// through the bootloader, the saved image and log, and how it stops.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "test_frames.h"
#include "vbus/vbus_client.h"

namespace vkbd {
namespace {

using namespace std::chrono_literals;

// Owns a child process and the parent's ends of its three pipes. The destructor kills the child if
// it is still running and closes whatever ends remain open.
struct Process {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
    int stderrFd = -1;

    static Process start(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        EXPECT_EQ(::pipe(err), 0);
        Process p;
        p.pid = ::fork();
        // In the child, the pipes become its standard input, output and error, and every original
        // descriptor is closed. If execv fails, the child exits with 127.
        if (p.pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            std::vector<char*> argv{const_cast<char*>(VIRTUAL_KEYBOARD_PATH)};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        p.stdinFd = in[1];
        p.stdoutFd = out[0];
        p.stderrFd = err[0];
        return p;
    }

    static std::string readAll(int fd) {
        std::string text;
        char buf[512];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
        return text;
    }

    std::string readLine() {
        std::string line;
        char c;
        while (::read(stdoutFd, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

    // Exit status, or -1 if it did not end within the bound.
    int wait(std::chrono::milliseconds bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            // Polls every 10 ms. Once the child is reaped, pid becomes -1 so the destructor does
            // not kill or wait for it again.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                // An exit by signal is reported as 128 plus the signal number, so a SIGTERM ending
                // would not look like status 0.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    ~Process() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (int fd : {stdinFd, stdoutFd, stderrFd})
            if (fd >= 0) ::close(fd);
    }
};

// The server announces "PORT <n>" on stdout, and the client connects to that port on the loopback
// address.
vbus::CBusClient clientFor(const std::string& portLine) {
    EXPECT_EQ(portLine.rfind("PORT ", 0), 0u) << portLine;
    return vbus::CBusClient(*vbus::parseEndpoint("127.0.0.1:" + portLine.substr(5)));
}

// One exchange, the way a flasher does it.
Report roundTrip(vbus::CBusConnection& conn, const Report& request) {
    // Input left over from earlier is discarded first, so the read that follows can only get the
    // reply to this request.
    conn.discardInput();
    EXPECT_EQ(conn.write(request.data(), 1000), vbus::kOk);
    Report reply{};
    EXPECT_EQ(conn.read(reply.data(), 1000), vbus::kOk);
    // A reply echoes the request's command at byte 8. In a request the command sits at byte 6.
    EXPECT_EQ(reply[8], request[6]);
    return reply;
}

bool waitForInterface(const vbus::CBusClient& client, const std::string& path) {
    // Probes 150 times, 20 ms apart, which gives about three seconds for the interface to appear.
    for (int i = 0; i < 150; ++i) {
        if (client.probe(path)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Program, UpdatesThroughItsBootloaderThenStopsOnSigterm) {
    const std::string dir = ::testing::TempDir();
    const std::string imagePath = dir + "vk_program_image.bin";
    const std::string logPath = dir + "vk_program.log";
    const std::string portPath = dir + "vk_program.port";
    std::remove(imagePath.c_str());
    // The timings are short: the bootloader appears 150 ms after the switch, and the application
    // 100 ms after finish.
    Process server = Process::start({"--switch-needed", "--boot-delay", "150", "--restart-delay", "100", "--save-image", imagePath, "--log",
                                     logPath, "--port-file", portPath});
    const std::string portLine = server.readLine();
    const vbus::CBusClient client = clientFor(portLine);
    // The port file holds the same number as the PORT line, followed by a line feed.
    EXPECT_EQ(slurp(portPath), portLine.substr(5) + "\n");

    {
        auto app = client.open("vkbd0-app");
        ASSERT_NE(app, nullptr);
        // With --switch-needed, the switch flag at byte 13 is 1.
        const Report proto = roundTrip(*app, test::control({0x61}, 1));
        EXPECT_EQ(proto[13], 1);
        roundTrip(*app, test::control({0x67}, 2));
        Report gone{};
        // Once the application interface has been removed, its open handle fails instead of timing
        // out.
        EXPECT_EQ(app->read(gone.data(), 1000), vbus::kFailure);
    }
    ASSERT_TRUE(waitForInterface(client, "vkbd0-boot"));

    std::vector<std::uint8_t> image(100);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 1);
    auto boot = client.open("vkbd0-boot");
    ASSERT_NE(boot, nullptr);
    // Sequence numbers continue from the two requests already sent to the application.
    std::uint8_t seq = 3;
    roundTrip(*boot, test::control({0x62, 0x00}, seq++));
    roundTrip(*boot, test::writePhase({0x63}, seq++));
    // 100 bytes go as six 16-byte chunks and one of 4 bytes.
    for (std::size_t at = 0; at < image.size(); at += 16) {
        std::vector<std::uint8_t> payload{0x64};
        for (std::size_t i = at; i < image.size() && i < at + 16; ++i) payload.push_back(image[i]);
        roundTrip(*boot, test::writePhase(payload, seq++));
    }
    const std::uint32_t crc = crc32Jam(image);
    std::vector<std::uint8_t> verify{0x65};
    for (int k = 0; k < 2; ++k)
        for (std::uint8_t b : test::le32(crc)) verify.push_back(b);
    // The same CRC is used as both verify words, and status 0 at byte 10 means the image is
    // accepted.
    EXPECT_EQ(roundTrip(*boot, test::control(verify, seq++))[10], 0);
    roundTrip(*boot, test::control({0x66}, seq++));

    // The image is read as soon as the finish reply is back, so the server must have written it by
    // then.
    const std::string saved = slurp(imagePath);
    EXPECT_EQ(saved, std::string(image.begin(), image.end()));

    // A verified update restarts the keyboard into its application.
    ASSERT_TRUE(waitForInterface(client, "vkbd0-app"));
    EXPECT_FALSE(client.probe("vkbd0-boot"));

    ASSERT_EQ(::kill(server.pid, SIGTERM), 0);
    // Stopping on SIGTERM must give exit status 0.
    EXPECT_EQ(server.wait(5s), 0);

    std::istringstream log(slurp(logPath));
    std::string line;
    int out = 0, in = 0;
    std::vector<std::string> changes;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        std::string ms, kind, path, hex;
        // Each log line reads as milliseconds, kind, path and, for reports, a hex string. IN and
        // OUT log the whole 33-byte report as 66 digits.
        words >> ms >> kind >> path >> hex;
        if (kind == "OUT") {
            ++out;
            EXPECT_EQ(hex.size(), 66u) << line;
        }
        if (kind == "IN") {
            ++in;
            EXPECT_EQ(hex.substr(0, 2), "B1") << line;
        }
        if (kind == "ARRIVE" || kind == "REMOVE") changes.push_back(kind + " " + path);
    }
    // The bootloader gets 11 requests: set protocol, start, seven chunks, verify and finish.
    EXPECT_EQ(out, 13);  // 2 to the application, 11 to the bootloader
    EXPECT_EQ(in, 13);
    // Only interface changes are gathered here, and they must come in this exact order.
    EXPECT_EQ(changes, (std::vector<std::string>{"REMOVE vkbd0-app", "ARRIVE vkbd0-boot", "REMOVE vkbd0-boot",
                                                 "ARRIVE vkbd0-app"}));
    std::remove(imagePath.c_str());
    std::remove(logPath.c_str());
    std::remove(portPath.c_str());
}

TEST(Program, StopsWhenStandardInputEnds) {
    Process server = Process::start({"--exit-on-stdin-eof"});
    EXPECT_EQ(server.readLine().rfind("PORT ", 0), 0u);
    // -1 means the server was still running after 300 ms, because stdin is still open.
    EXPECT_EQ(server.wait(300ms), -1) << "still serving while stdin is open";
    ::close(server.stdinFd);
    server.stdinFd = -1;
    EXPECT_EQ(server.wait(5s), 0);
}

TEST(Program, RefusesABadOptionWithStatus2) {
    Process server = Process::start({"--model", "ELEVENCHARS"});
    // An eleven-character model is refused before serving starts, with status 2 and a message on
    // stderr that names the option.
    EXPECT_EQ(server.wait(5s), 2);
    EXPECT_NE(Process::readAll(server.stderrFd).find("--model"), std::string::npos);
}

}  // namespace
}  // namespace vkbd
