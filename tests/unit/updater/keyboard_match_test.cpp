// Recognising the keyboard's vendor interface among the present HID interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keyboard_match.h"

namespace updater {
namespace {

// openable false makes open() fail for this path; an empty ids or collection makes the matching
// read fail.
struct FakeInterface {
    std::wstring path;
    bool openable = true;
    std::optional<HidIds> ids;
    std::optional<HidCollection> collection;
};

class FakeHidList : public HidInterfaceList {
public:
    std::vector<FakeInterface> interfaces;
    std::vector<std::wstring> debugLines;
    int openCount = 0;

    // Paths come in vector order, which stands for the system's order in the cases.
    std::vector<std::wstring> presentInterfaces() override {
        std::vector<std::wstring> paths;
        for (const auto& i : interfaces) {
            paths.push_back(i.path);
        }
        return paths;
    }

    // Returns nullptr both for an unknown path and for an entry marked not openable; the first
    // entry with the path wins.
    std::unique_ptr<OpenHidInterface> open(const std::wstring& path) override {
        for (const auto& i : interfaces) {
            if (i.path == path && i.openable) {
                return std::make_unique<Opened>(i, openCount);
            }
        }
        return nullptr;
    }

    // Collects debug output so the cases can compare it line by line.
    void debugLine(const std::wstring& text) override { debugLines.push_back(text); }

private:
    // Counts itself in openCount for its whole lifetime, so the test can tell how many interfaces
    // findKeyboard still holds open.
    class Opened : public OpenHidInterface {
    public:
        Opened(const FakeInterface& i, int& openCount) : i_(i), openCount_(openCount) { ++openCount_; }
        ~Opened() override { --openCount_; }
        std::optional<HidIds> readIds() override { return i_.ids; }
        std::optional<HidCollection> readCollection() override { return i_.collection; }

    private:
        // A copy, so the handle does not depend on the list's vector afterwards.
        FakeInterface i_;
        // Refers to the owning list's counter, so the list must outlive every Opened it hands out.
        int& openCount_;
    };
};

constexpr HidIds kKeyboard{0x6C1D, 0x5200};
constexpr HidCollection kVendor{0x8C, 1};

struct MatchCase {
    const char* name;
    std::vector<FakeInterface> interfaces;
    int flagBefore;
    bool found;
    std::wstring devicePath;  // empty: left as it was
    int flagAfter;
    std::vector<std::wstring> debugLines;
};

TEST(KeyboardMatch, RuleOverTheInterfacesInSystemOrder) {
    // From the cases: a debug line is written for each interface whose IDs equal kKeyboard, before
    // its collection is checked, and the search stops at the first whose collection equals kVendor
    // in both numbers. When IDs match but no collection does, the last matching path is kept and
    // the flag becomes 0; when no interface matches the IDs, path and flag stay as they were.
    // Interfaces that fail to open or to give IDs are skipped without a line.
    const MatchCase cases[] = {
        {"vendor collection on the third interface",
         {{L"kbd", true, kKeyboard, HidCollection{0x01, 6}},
          {L"media", true, kKeyboard, HidCollection{0x0C, 1}},
          {L"vendor", true, kKeyboard, kVendor}},
         0, true, L"vendor", 1,
         {L"m_DevicePath:kbd\n", L"m_DevicePath:media\n", L"m_DevicePath:vendor\n"}},
        {"first of two keyboards",
         {{L"mouse", true, HidIds{0x046D, 0xC077}, HidCollection{1, 2}},
          {L"first", true, kKeyboard, kVendor},
          {L"second", true, kKeyboard, kVendor}},
         0, true, L"first", 1, {L"m_DevicePath:first\n"}},
        {"product 0x5201 is another device", {{L"other", true, HidIds{0x6C1D, 0x5201}, kVendor}},
         1, false, L"", 1, {}},
        {"keyboard IDs without the vendor collection",
         {{L"kbd", true, kKeyboard, HidCollection{0x01, 6}},
          {L"nocaps", true, kKeyboard, std::nullopt},
          {L"usage2", true, kKeyboard, HidCollection{0x8C, 2}}},
         1, false, L"usage2", 0,
         {L"m_DevicePath:kbd\n", L"m_DevicePath:nocaps\n", L"m_DevicePath:usage2\n"}},
        {"unplugged keyboard leaves the flag set", {}, 1, false, L"", 1, {}},
        {"interfaces that cannot be opened or read are passed over",
         {{L"locked", false, kKeyboard, kVendor},
          {L"noattributes", true, std::nullopt, kVendor},
          {L"vendor", true, kKeyboard, kVendor}},
         0, true, L"vendor", 1, {L"m_DevicePath:vendor\n"}},
    };
    for (const auto& c : cases) {
        FakeHidList list;
        list.interfaces = c.interfaces;
        std::wstring devicePath;
        int flag = c.flagBefore;
        {
            auto device = findKeyboard(list, devicePath, flag);
            EXPECT_EQ(device != nullptr, c.found) << c.name;
            // Only the returned interface stays open.
            EXPECT_EQ(list.openCount, c.found ? 1 : 0) << c.name;
        }
        EXPECT_EQ(list.openCount, 0) << c.name;
        EXPECT_EQ(devicePath, c.devicePath) << c.name;
        EXPECT_EQ(flag, c.flagAfter) << c.name;
        EXPECT_EQ(list.debugLines, c.debugLines) << c.name;
    }
}

}  // namespace
}  // namespace updater
