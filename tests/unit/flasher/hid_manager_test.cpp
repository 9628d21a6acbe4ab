/*
 * Checks how CHidManager's refresh turns the interfaces listed on a FakeBackend into a linked list
 * of entries from head along next, with deviceCount and lastAdded. It covers which IDs and
 * collection match, whether bootloader or application mode is chosen, paths that differ only in
 * letter case, vanished devices and removeAll. It ends with transact and readReport on one entry,
 * whose replies are queued by the fake connection.
 */
#include <gtest/gtest.h>

#include "fake_hid.h"
#include "hid/hid_manager.h"

namespace zapload {
namespace {

class Manager : public ::testing::Test {
protected:
    Manager() {
        // Only the first application product ID is set; the other slots stay zero.
        settings.appVendorId = 0x6C1D;
        settings.appProductIds[0] = 0x5200;
        settings.bootVendorId = 0x6C1D;
        settings.bootProductId = 0x5201;
    }

    std::vector<std::pair<std::string, DeviceMode>> listed() {
        std::vector<std::pair<std::string, DeviceMode>> out;
        for (HidDeviceEntry* e = manager.head; e; e = e->next) out.emplace_back(e->devicePath, e->mode);
        return out;
    }

    test::FakeClock clock;
    test::FakeBackend bus{clock};
    FlasherSettings settings;
    CHidManager manager{bus, settings};
};

using Mode = DeviceMode;

TEST_F(Manager, MatchesIdsAndTheVendorCollection) {
    bus.add("app", 0x6C1D, 0x5200);
    bus.add("app-keyboard-collection", 0x6C1D, 0x5200, 0x01, 6);
    bus.add("app-other-usage", 0x6C1D, 0x5200, 0x8C, 2);
    bus.add("boot", 0x6C1D, 0x5201);
    bus.add("other-vendor", 0x1234, 0x5200);
    bus.add("pid-zero", 0x6C1D, 0x0000);  // matches the two never-written product IDs
    bus.add("unopenable", 0x6C1D, 0x5200).openable = false;
    bus.add("no-async", 0x6C1D, 0x5200).asyncOpenable = false;
    manager.refresh();
    // Entries follow enumeration order. Only usage page 0x8C with usage 1 and matching IDs is
    // kept, and only if the device opens and reopens for asynchronous I/O.
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, Mode>>{
                            {"app", Mode::Application}, {"boot", Mode::Bootloader}, {"pid-zero", Mode::Application}}));
    EXPECT_EQ(manager.deviceCount, 3u);
    // lastAdded points at the last entry added by this refresh, here the third.
    EXPECT_EQ(manager.lastAdded, manager.head->next->next);
}

TEST_F(Manager, BootloaderTestComesFirst) {
    // With both product IDs equal, the bootloader check wins.
    settings.bootProductId = 0x5200;
    bus.add("both", 0x6C1D, 0x5200);
    manager.refresh();
    ASSERT_EQ(manager.deviceCount, 1u);
    EXPECT_EQ(manager.head->mode, Mode::Bootloader);
}

TEST_F(Manager, DuplicatePathsListedOnce) {
    bus.add("\\\\?\\HID#Dev", 0x6C1D, 0x5200);
    bus.extraPaths = {"\\\\?\\hid#dev"};  // the same path in other letter case, in the same enumeration
    manager.refresh();
    manager.refresh();
    EXPECT_EQ(manager.deviceCount, 1u);
    // One open across both refreshes: neither the case-variant path nor the second refresh opens
    // the device again.
    EXPECT_EQ(bus.present[0]->opens, 1);
    // A refresh that adds and drops nothing leaves lastAdded as it was.
    EXPECT_EQ(manager.lastAdded, manager.head);
}

TEST_F(Manager, RefreshDropsVanishedDevices) {
    bus.add("a", 0x6C1D, 0x5200);
    bus.add("b", 0x6C1D, 0x5200);
    bus.add("c", 0x6C1D, 0x5200);
    manager.refresh();
    ASSERT_NE(manager.lastAdded, nullptr);
    bus.remove("b");
    manager.refresh();
    // Survivors keep their order after b is dropped.
    EXPECT_EQ(listed(), (std::vector<std::pair<std::string, Mode>>{{"a", Mode::Application}, {"c", Mode::Application}}));
    EXPECT_EQ(manager.deviceCount, 2u);
    EXPECT_EQ(manager.lastAdded, nullptr);  // something was removed, nothing added

    bus.add("d", 0x6C1D, 0x5201);
    manager.refresh();
    ASSERT_NE(manager.lastAdded, nullptr);
    EXPECT_EQ(manager.lastAdded->devicePath, "d");
    EXPECT_EQ(manager.lastAdded->mode, Mode::Bootloader);
}

TEST_F(Manager, RemoveAllEmptiesTheList) {
    bus.add("a", 0x6C1D, 0x5200);
    bus.add("b", 0x6C1D, 0x5201);
    manager.refresh();
    manager.removeAll();
    EXPECT_EQ(manager.head, nullptr);
    EXPECT_EQ(manager.lastAdded, nullptr);
    EXPECT_EQ(manager.deviceCount, 0u);
    manager.refresh();
    // After removeAll, refresh finds both devices again as new.
    EXPECT_EQ(manager.deviceCount, 2u);
}

TEST_F(Manager, TransactAndReadReport) {
    auto& dev = bus.add("a", 0x6C1D, 0x5200);
    manager.refresh();
    HidDeviceEntry& e = *manager.head;
    std::uint8_t request[33] = {0xB2, 1, 2, 3};
    std::uint8_t reply[65];
    std::memset(reply, 0x77, sizeof reply);
    dev.answer = [](const test::Report&) {
        return std::vector<test::Report>{test::makeReply(0x60, 1), test::makeReply(0x61, 2)};
    };
    ASSERT_EQ(e.transact(request, reply), kIoOk);
    EXPECT_EQ(reply[8], 0x60);
    // The reply buffer holds one report; bytes from 33 to 64 are zeroed.
    for (int i = 33; i < 65; ++i) ASSERT_EQ(reply[i], 0) << i;
    // readReport takes the queued report without discarding; transact discards it first.
    e.readReport(reply, 500);
    EXPECT_EQ(reply[8], 0x61);
    e.readReport(reply, 500);
    // An empty queue times out and leaves the buffer all zero; 500 ms of fake time also pass.
    for (int i = 0; i < 65; ++i) ASSERT_EQ(reply[i], 0) << i;
    ASSERT_EQ(e.transact(request, reply), kIoOk);
    dev.answer = nullptr;
    // The first transact took 0x60 and left 0x61 queued. Had it not been discarded, this call
    // would return it instead of timing out.
    EXPECT_EQ(e.transact(request, reply), kIoTimeout);  // the leftover 0x61 report was discarded
}

}  // namespace
}  // namespace zapload
