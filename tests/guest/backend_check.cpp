// Checks the flasher's Linux HID backend against real kernel HID devices made through uhid,
// inside the test guest, and measures the report round trip. Prints one line per check;
// the host counts the lines that say FAIL.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hid/hid_backend.h"
#include "hid/linux/bounded_writer.h"
#include "uhid_device.h"

using namespace zapload;
using SteadyClock = std::chrono::steady_clock;

namespace {

int g_failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s - %s\n", ok ? "ok" : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) ++g_failures;
}

long long msSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
}

// The keyboard's own descriptors: the vendor collection alone (usage page 0x8C, usage 1, input
// report 0xB1 and output report 0xB2), and the keyboard's collections ahead of it.
const std::vector<std::uint8_t> kVendorCollection = vkbd::protocolReportDescriptor(0x8C, 1);

enum class Behaviour { Echo, Silent, Late };

// The device side, on a thread of its own as a real device runs beside the host.
class FakeDevice {
public:
    std::atomic<Behaviour> behaviour{Behaviour::Echo};
    std::atomic<int> lateMs{0};
    std::atomic<int> outputs{0};
    // Someone types while the host waits: a keyboard report (ID 1) goes ahead of each reply.
    std::atomic<bool> typing{false};

    bool start(std::uint16_t vid, std::uint16_t pid, const std::vector<std::uint8_t>& descriptor) {
        if (!device_.create({vid, pid, 0x0102, "backend check"}, descriptor)) return false;
        running_ = true;
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        device_.destroy();
    }

    ~FakeDevice() { stop(); }

    void sendUnsolicited(std::uint8_t marker) {
        std::uint8_t report[kReportSize] = {0xB1, marker};
        device_.sendInput(report, sizeof report);
    }

private:
    void serve() {
        std::vector<std::uint8_t> out;
        while (running_) {
            if (!device_.waitOutput(out, 50)) continue;
            ++outputs;
            if (typing) {
                const std::uint8_t key[2] = {0x01, 0x02};
                device_.sendInput(key, sizeof key);
            }
            if (behaviour == Behaviour::Silent) continue;
            if (behaviour == Behaviour::Late) std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
            std::uint8_t reply[kReportSize] = {0xB1};
            std::memcpy(reply + 1, out.data() + 1, std::min<std::size_t>(out.size(), kReportSize) - 1);
            device_.sendInput(reply, sizeof reply);
        }
    }

    vkbd::CUhidDevice device_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

// The path whose interface has these IDs, waiting for the kernel to publish it.
std::string findPath(HidBackend& backend, std::uint16_t vid, std::uint16_t pid, int* listedTimes = nullptr) {
    const auto start = SteadyClock::now();
    while (msSince(start) < 3000) {
        std::vector<std::string> paths;
        backend.listInterfaces(paths);
        for (const auto& path : paths) {
            auto c = backend.open(path);
            if (c && c->info().vendorId == vid && c->info().productId == pid) {
                if (listedTimes) *listedTimes = static_cast<int>(std::count(paths.begin(), paths.end(), path));
                return path;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

std::vector<std::uint8_t> frame(std::uint8_t sequence) {
    std::vector<std::uint8_t> f(kReportSize, 0);
    const std::uint8_t head[] = {0xB2, 0xAA, 0x55, 0x03, 0xFC, sequence, 0x60, 0x60, 0x00};
    std::memcpy(f.data(), head, sizeof head);
    return f;
}

// discardInput, write, read: what one exchange does.
int exchange(HidConnection& c, std::uint8_t sequence, std::uint8_t* reply, unsigned timeoutMs = 1000) {
    c.discardInput();
    const auto f = frame(sequence);
    int r = c.writeReport(f.data(), timeoutMs);
    if (r != kIoOk) return r;
    return c.readReport(reply, timeoutMs);
}

void checkVendorDevice(HidBackend& backend) {
    FakeDevice device;
    check(device.start(0x6C1D, 0x5200, kVendorCollection), "uhid device created");
    int listed = 0;
    const std::string path = findPath(backend, 0x6C1D, 0x5200, &listed);
    check(!path.empty(), "device listed at " + path);
    if (path.empty()) return;
    check(listed == 1, "path listed once");
    check(backend.probe(path), "probe finds the present device");

    auto c = backend.open(path);
    check(c != nullptr, "open");
    if (!c) return;
    const auto& info = c->info();
    // The version number is not checked: hidapi takes it from the USB device descriptor, which a
    // uhid device does not have.
    char text[128];
    std::snprintf(text, sizeof text, "info %04x:%04x collection %02x/%u", info.vendorId, info.productId,
                  info.usagePage, info.usage);
    check(info.vendorId == 0x6C1D && info.productId == 0x5200 && info.usagePage == 0x8C && info.usage == 1,
          text);
    check(c->reopenForAsyncIo(), "reopen for bounded I/O");

    std::uint8_t reply[kReportSize];
    std::memset(reply, 0xEE, sizeof reply);
    check(exchange(*c, 1, reply) == kIoOk, "round trip");
    auto expected = frame(1);
    expected[0] = 0xB1;
    check(std::memcmp(reply, expected.data(), kReportSize) == 0, "reply arrives whole, report ID first");

    // Reports queued before an exchange are not taken for its reply.
    for (std::uint8_t i = 0; i < 3; ++i) device.sendUnsolicited(0x40 + i);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c->discardInput();
    std::memset(reply, 0xEE, sizeof reply);
    check(c->readReport(reply, 200) == kIoTimeout, "queued input discarded");
    check(reply[0] == 0xEE, "buffer untouched on time-out");

    device.behaviour = Behaviour::Silent;
    auto start = SteadyClock::now();
    const int silent = exchange(*c, 2, reply);
    const long long waited = msSince(start);
    // The upper limits only catch a bound that is not kept at all: the guest shares a loaded
    // host and may be held up for a while.
    check(silent == kIoTimeout && waited >= 990 && waited < 3000,
          "no reply: time-out after " + std::to_string(waited) + " ms");

    // A reply later than the bound is lost and does not stand in for the next one.
    device.behaviour = Behaviour::Late;
    device.lateMs = 1500;
    check(exchange(*c, 3, reply) == kIoTimeout, "late reply: time-out");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    device.behaviour = Behaviour::Echo;
    check(exchange(*c, 4, reply) == kIoOk && reply[5] == 4, "late reply dropped before the next exchange");

    // Round-trip figures for one exchange through hidapi, hidraw and uhid.
    const int rounds = 2000;
    long long worst = 0;
    int failed = 0;
    const auto benchStart = SteadyClock::now();
    for (int i = 0; i < rounds; ++i) {
        const auto t = SteadyClock::now();
        if (exchange(*c, static_cast<std::uint8_t>(1 + i % 255), reply) != kIoOk) ++failed;
        worst = std::max<long long>(worst, std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - t).count());
    }
    const long long total = std::chrono::duration_cast<std::chrono::microseconds>(SteadyClock::now() - benchStart).count();
    check(failed == 0, "benchmark exchanges all answered");
    std::printf("bench: %d exchanges, mean %lld us, worst %lld us\n", rounds, total / rounds, worst);

    // The device vanishes while the connection is open.
    device.stop();
    check(!backend.probe(path), "probe misses the vanished device");
    auto f = frame(5);
    const int w = c->writeReport(f.data(), 1000);
    const int r = c->readReport(reply, 1000);
    check(w == kIoFailed || r == kIoFailed, "I/O fails on the vanished device (write " + std::to_string(w) +
                                                ", read " + std::to_string(r) + ")");

    // While the old node is still open its name is not given to a new device.
    FakeDevice next;
    check(next.start(0x6C1D, 0x5201, kVendorCollection), "second device created");
    const std::string nextPath = findPath(backend, 0x6C1D, 0x5201);
    check(!nextPath.empty() && nextPath != path, "new device gets a new path " + nextPath);
    check(!backend.probe(path), "old path still missing");
    check(backend.open(path) == nullptr, "vanished path does not open");
}

void checkTwoCollections(HidBackend& backend) {
    FakeDevice device;
    check(device.start(0x6C1D, 0x5202, vkbd::compositeReportDescriptor(false)), "composite device created");
    int listed = 0;
    const std::string path = findPath(backend, 0x6C1D, 0x5202, &listed);
    check(!path.empty() && listed == 1, "two-collection node listed once");
    if (path.empty()) return;
    auto c = backend.open(path);
    check(c && c->info().usagePage == 0x8C && c->info().usage == 1, "vendor collection chosen");
    if (!c || !c->reopenForAsyncIo()) return;
    // The node carries the keyboard's reports too: the reply is the 0xB1 report after them.
    device.typing = true;
    std::uint8_t reply[kReportSize];
    check(exchange(*c, 7, reply) == kIoOk && reply[0] == 0xB1 && reply[5] == 7, "key press passed over");
    device.behaviour = Behaviour::Silent;
    const auto start = SteadyClock::now();
    const int silent = exchange(*c, 8, reply);
    const long long waited = msSince(start);
    check(silent == kIoTimeout && waited >= 990 && waited < 3000,
          "key presses alone: time-out after " + std::to_string(waited) + " ms");
}

void checkOtherCollection(HidBackend& backend) {
    // A keyboard collection alone: the flasher must see it as not its own.
    std::vector<std::uint8_t> keyboard = vkbd::compositeReportDescriptor(false);
    keyboard.resize(keyboard.size() - kVendorCollection.size());
    FakeDevice device;
    check(device.start(0x6C1D, 0x5203, keyboard), "keyboard-only device created");
    const std::string path = findPath(backend, 0x6C1D, 0x5203);
    auto c = path.empty() ? nullptr : backend.open(path);
    check(c && c->info().usagePage == 0x01 && c->info().usage == 6, "its own collection reported");
}

// The write bound, with writes that block as a USB device's can; a uhid device's never do.
void checkWriteBound() {
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    std::uint8_t report[kReportSize] = {0xB2};
    // The abandoned write ends after 1500 ms: written, so nothing may follow it; or refused, so
    // the next write goes out after it.
    for (const int late : {static_cast<int>(kReportSize), -1}) {
        calls = 0;
        BoundedWriter writer([&](const std::uint8_t*) {
            if (calls++ == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                return late;
            }
            return static_cast<int>(kReportSize);
        });
        auto start = SteadyClock::now();
        const int first = writer.write(report, 1000);
        long long waited = msSince(start);
        check(first == kIoTimeout && waited >= 990 && waited < 3000,
              "blocked write: time-out after " + std::to_string(waited) + " ms");
        check(!writer.idle(0), "abandoned write still in flight");
        start = SteadyClock::now();
        const int second = writer.write(report, 1000);
        waited = msSince(start);
        if (late > 0) {
            check(second == kIoFailed && calls == 1 && waited >= 400 && waited < 2500,
                  "next write waits for it, then is refused unsent, after " + std::to_string(waited) + " ms");
        } else {
            check(second == kIoOk && calls == 2 && waited >= 400 && waited < 2500,
                  "next write waits for it, then succeeds, after " + std::to_string(waited) + " ms");
        }
    }
    {
        BoundedWriter writer([](const std::uint8_t*) { return -1; });
        check(writer.write(report, 1000) == kIoFailed, "refused write fails");
    }
    finished = false;
    const auto start = SteadyClock::now();
    {
        BoundedWriter writer([&](const std::uint8_t*) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            finished = true;
            return static_cast<int>(kReportSize);
        });
        check(writer.write(report, 10) == kIoTimeout, "short bound runs out");
    }
    check(finished && msSince(start) >= 290, "closing waits for the write in flight");
}

}  // namespace

int main() {
    auto backend = createHidBackend();
    checkVendorDevice(*backend);
    checkTwoCollections(*backend);
    checkOtherCollection(*backend);
    checkWriteBound();
    std::printf("backend-check: %s\n", g_failures == 0 ? "passed" : "FAILED");
    return g_failures == 0 ? 0 : 1;
}
