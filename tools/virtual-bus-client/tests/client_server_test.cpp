// The client against a running virtual-keyboard, started by
// run-with-server.sh with the devices that SERVER_OPTIONS in CMakeLists.txt
// gives: alpha (with a second collection), beta (asks for its bootloader),
// gamma (answers 1500 ms late, version long enough for two reports).
#include "vbus/vbus_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vbus {
namespace {

using namespace std::chrono_literals;

CBusClient client() {
    auto c = CBusClient::fromEnvironment();
    if (!c) {
        ADD_FAILURE() << kEnvironmentVariable << " is not set to 127.0.0.1:PORT";
        return CBusClient(Endpoint{});
    }
    return *c;
}

// A control request as a host builds it: B2, model byte, 55, length,
// complement, sequence, command, checksum.
std::array<std::uint8_t, kReportSize> request(std::uint8_t command, std::uint8_t sequence) {
    std::array<std::uint8_t, kReportSize> r{};
    r = {0xB2, 0xAA, 0x55, 0x03, 0xFC, sequence, command, command, 0x00};
    return r;
}

std::string text(const std::uint8_t* from, std::size_t width) {
    std::string s;
    for (std::size_t i = 0; i < width && from[i] != 0; ++i) s.push_back(static_cast<char>(from[i]));
    return s;
}

TEST(VbusClientServer, ListShowsEveryInterfaceWithItsCollection) {
    std::vector<DeviceInfo> devices;
    ASSERT_TRUE(client().list(devices));
    auto has = [&](const DeviceInfo& d) { return std::find(devices.begin(), devices.end(), d) != devices.end(); };
    EXPECT_TRUE(has({"alpha-app", 0x6C1D, 0x5200, 0x8C, 0x01}));
    EXPECT_TRUE(has({"alpha-col1", 0x6C1D, 0x5200, 0x01, 0x06}));
    EXPECT_TRUE(has({"gamma-app", 0x6C1D, 0x5200, 0x8C, 0x01}));
    // beta may already sit in its bootloader if the switch test ran first.
    EXPECT_TRUE(has({"beta-app", 0x6C1D, 0x5200, 0x8C, 0x01}) || has({"beta-boot", 0x6C1D, 0x5210, 0x8C, 0x01}));
    EXPECT_EQ(devices.size(), 4u);
}

TEST(VbusClientServer, ProbeAndOpenTellPresentFromAbsent) {
    const CBusClient c = client();
    EXPECT_TRUE(c.probe("alpha-app"));
    EXPECT_FALSE(c.probe("nothing-here"));
    EXPECT_FALSE(c.probe("has space"));
    EXPECT_EQ(c.open("nothing-here"), nullptr);
    EXPECT_NE(c.open("alpha-app"), nullptr);
}

TEST(VbusClientServer, OneRequestOneReply) {
    auto conn = client().open("alpha-app");
    ASSERT_NE(conn, nullptr);
    conn->discardInput();
    const auto req = request(0x60, 1);
    ASSERT_EQ(conn->write(req.data(), 1000), kOk);
    std::uint8_t reply[kReportSize] = {};
    ASSERT_EQ(conn->read(reply, 1000), kOk);
    EXPECT_EQ(reply[0], 0xB1);
    EXPECT_EQ(reply[6], 0xA3);
    EXPECT_EQ(reply[8], 0x60);
    EXPECT_EQ(text(reply + 10, 10), "ALPHA");
    EXPECT_EQ(text(reply + 22, 11), "1.23");
}

TEST(VbusClientServer, EveryOpenConnectionGetsTheReportsAndDiscardDropsThem) {
    const CBusClient c = client();
    auto first = c.open("alpha-app");
    auto second = c.open("alpha-app");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto req = request(0x61, 2);
    ASSERT_EQ(first->write(req.data(), 1000), kOk);
    // The server hands a report to every connection at once: when the second
    // has it, the first has received it too.
    std::uint8_t reply[kReportSize] = {};
    ASSERT_EQ(second->read(reply, 1000), kOk);
    EXPECT_EQ(reply[8], 0x61);
    first->discardInput();
    EXPECT_EQ(first->read(reply, 300), kTimeout);
}

TEST(VbusClientServer, ReadWaitsUpToItsBoundAndTheLateReplyComesLater) {
    auto conn = client().open("gamma-app");
    ASSERT_NE(conn, nullptr);
    const auto req = request(0x60, 3);
    ASSERT_EQ(conn->write(req.data(), 1000), kOk);
    std::uint8_t reply[kReportSize] = {};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(conn->read(reply, 400), kTimeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 390ms);
    ASSERT_EQ(conn->read(reply, 3000), kOk);
    EXPECT_EQ(reply[8], 0x60);
    EXPECT_GT(reply[3], 25);  // the long version needs a second report
    std::uint8_t second[kReportSize] = {};
    ASSERT_EQ(conn->read(second, 500), kOk);
    EXPECT_EQ(second[0], 0xB1);
    std::string version = text(reply + 22, 11) + text(second + 1, 9);
    EXPECT_EQ(version, "version-of-20-chars!");
}

TEST(VbusClientServer, SwitchClosesTheConnectionAndWatchersHearOfIt) {
    const CBusClient c = client();
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WatchEvent> heard;
    auto thread = c.watch([&](const WatchEvent& e) {
        std::lock_guard lock(mutex);
        heard.push_back(e);
        changed.notify_all();
    });
    ASSERT_NE(thread, nullptr);
    auto watcher = c.watch();
    ASSERT_NE(watcher, nullptr);

    auto conn = c.open("beta-app");
    ASSERT_NE(conn, nullptr);
    const auto req = request(0x67, 4);
    ASSERT_EQ(conn->write(req.data(), 1000), kOk);
    std::uint8_t reply[kReportSize] = {};
    // The reply still comes out before the end of the connection.
    ASSERT_EQ(conn->read(reply, 1000), kOk);
    EXPECT_EQ(reply[8], 0x67);
    EXPECT_EQ(conn->read(reply, 1000), kFailure);
    EXPECT_EQ(conn->write(req.data(), 1000), kFailure);

    WatchEvent e;
    ASSERT_EQ(watcher->next(e, 2000), kOk);
    EXPECT_EQ(e, (WatchEvent{WatchEvent::Kind::Remove, "beta-app"}));
    ASSERT_EQ(watcher->next(e, 2000), kOk);
    EXPECT_EQ(e, (WatchEvent{WatchEvent::Kind::Arrive, "beta-boot"}));
    EXPECT_EQ(watcher->next(e, 200), kTimeout);

    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 3s, [&] { return heard.size() >= 2; }));
    EXPECT_EQ(heard[0], (WatchEvent{WatchEvent::Kind::Remove, "beta-app"}));
    EXPECT_EQ(heard[1], (WatchEvent{WatchEvent::Kind::Arrive, "beta-boot"}));
    lock.unlock();
    thread.reset();  // stops and joins without waiting for more events
    EXPECT_TRUE(c.probe("beta-boot"));
    EXPECT_FALSE(c.probe("beta-app"));
}

TEST(VbusClientServer, UnreachableServerFailsQuietly) {
    CBusClient nobody(*parseEndpoint("127.0.0.1:1"));
    nobody.setRequestTimeout(500);
    std::vector<DeviceInfo> devices{DeviceInfo{}};
    EXPECT_FALSE(nobody.list(devices));
    EXPECT_TRUE(devices.empty());
    EXPECT_FALSE(nobody.probe("alpha-app"));
    EXPECT_EQ(nobody.open("alpha-app"), nullptr);
    EXPECT_EQ(nobody.watch(), nullptr);
}

}  // namespace
}  // namespace vbus
