// The resources compiled into the update program, read back the way the system reads them:
// the string table, dialog template 102, icon 152, the manifest and the version block.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resource.h"
#include "string_resource.h"

namespace {

// number is the text's position; its Chinese string id is 129 + number and its English one 238 +
// number.
struct TextRow {
    unsigned number;
    const wchar_t* chinese;
    const wchar_t* english;
};

// Seventeen rows numbered 0 to 16, so the ids run 129 to 145 and 238 to 254.
const TextRow kTexts[] = {
    {0, L"搜索", L"Search"},
    {1, L"更新", L"Update"},
    {2, L"正在更新固件,是否立即停止？", L"The new firmware is updating,and it is turned off"},
    {3, L"文件类型中显示的内容", L"File type"},
    {4, L"升级成功。", L"Firmware upgraded!"},
    {5, L"升级新固件", L"New firmware"},
    {6, L"Quorlin Update v2.15", L"Quorlin Update v2.15"},
    {7, L"固件更新失败", L"Firmware update failure"},
    {8, L"正在搜索蓝牙设备", L"Searching for Bluetooth devices"},
    {9, L"警告", L"warning"},
    {10, L"打开蓝牙设备错误", L"Open bluetooth error"},
    {11, L"固件更新失败,请将手柄工作在 BOOT 模式", L"Firmware update failure, please handle work in BOOT mode"},
    {12, L"USB 升级", L"USB Update"},
    {13, L"1. 插入接收器。 \r\n\r\n2. 点击 USB 升级按钮，选择固件文件(.dat)升级。", L"1. Plug the receiver in.\r\n\r\n2. Click \"USB Update\" button and select firmware file\r\n   (.dat)."},
    {14, L"1. 插入 USB 线。 \r\n\r\n2. 点击 USB 升级按钮，选择固件文件(.dat)升级。", L"1. Connect to PC via USB cable.\r\n\r\n2. Click \"USB Update\" button and select firmware file\r\n   (.dat)."},
    {15, L"当前版本为", L"and current is"},
    {16, L"* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again", L"* If anything wrong. Hold START 8 seconds can reset controller. You can try to update firmware again"},
};

// With nullptr, GetModuleHandleW returns the running executable, so every lookup here reads the
// resources linked into the test program itself.
HMODULE self() {
    return ::GetModuleHandleW(nullptr);
}

TEST(StringTable, ChineseAndEnglishTextsStandAtTheirIds) {
    for (const auto& row : kTexts) {
        EXPECT_EQ(LoadStringResource(self(), 129 + row.number), row.chinese) << "text " << row.number;
        EXPECT_EQ(LoadStringResource(self(), 238 + row.number), row.english) << "text " << row.number;
    }
}

// The loops cover the seventeen ids before the Chinese range, the gap between the ranges and the
// seventeen after the English range; absent ids must load as empty strings.
TEST(StringTable, NoOtherIdsAroundTheTwoRanges) {
    for (unsigned id = 112; id < 129; ++id) {
        EXPECT_EQ(LoadStringResource(self(), id), L"") << id;
    }
    for (unsigned id = 146; id < 238; ++id) {
        EXPECT_EQ(LoadStringResource(self(), id), L"") << id;
    }
    for (unsigned id = 255; id < 272; ++id) {
        EXPECT_EQ(LoadStringResource(self(), id), L"") << id;
    }
}

// Reads a dialog template field by field.
class TemplateReader {
public:
    // start_ stays at the template's first byte, since alignment is counted from there.
    explicit TemplateReader(const BYTE* data) : p_(data), start_(data) {}

    WORD word() { return take<WORD>(); }
    DWORD dword() { return take<DWORD>(); }
    short sword() { return take<short>(); }
    BYTE byte() { return take<BYTE>(); }

    // Reads 16-bit units up to a zero unit, which is consumed but not returned.
    std::wstring text() {
        std::wstring s;
        for (WORD c; (c = word()) != 0;) {
            s += static_cast<wchar_t>(c);
        }
        return s;
    }

    // A name or an ordinal: "" for none, "#n" for ordinal n.
    std::wstring nameOrOrdinal() {
        // Peeks at the first unit without advancing, because the string case must read it again as
        // text.
        WORD first;
        std::memcpy(&first, p_, sizeof(first));
        if (first == 0) {
            word();
            return L"";
        }
        if (first == 0xFFFF) {
            word();
            // The ordinal is the unit after 0xFFFF, so the ordinal 128 comes back as "#128".
            return L"#" + std::to_wstring(word());
        }
        return text();
    }

    // Items of an extended dialog template begin on 4-byte boundaries counted from the template's
    // start.
    void alignToDword() {
        while ((p_ - start_) % 4 != 0) {
            ++p_;
        }
    }

private:
    // memcpy avoids unaligned reads from the packed bytes; each call moves p_ forward by
    // sizeof(T).
    template <typename T>
    T take() {
        T value;
        std::memcpy(&value, p_, sizeof(T));
        p_ += sizeof(T);
        return value;
    }
    const BYTE* p_;
    const BYTE* start_;
};

// FindResourceW takes the name before the type; the function returns nullptr when the resource is
// absent and fills size only when it is found.
const BYTE* resourceData(LPCWSTR type, LPCWSTR name, DWORD* size = nullptr) {
    HRSRC found = ::FindResourceW(self(), name, type);
    if (found == nullptr) {
        return nullptr;
    }
    if (size != nullptr) {
        *size = ::SizeofResource(self(), found);
    }
    // LockResource gives a pointer into the loaded module's image, so the bytes are read in place.
    return static_cast<const BYTE*>(::LockResource(::LoadResource(self(), found)));
}

struct ControlRow {
    DWORD id;
    std::wstring windowClass;
    DWORD style;
    short x, y, cx, cy;
    std::wstring text;
};

TEST(DialogTemplate, MainDialogAsDesigned) {
    const BYTE* data = resourceData(RT_DIALOG, MAKEINTRESOURCEW(IDD_UPDATE_DIALOG));
    ASSERT_NE(data, nullptr);
    TemplateReader r(data);
    // Fields are read in the extended template's order: version and signature, help ID, extended
    // style, style, item count, position and size, menu, class, title, then the font fields.
    EXPECT_EQ(r.word(), 1);       // extended template
    EXPECT_EQ(r.word(), 0xFFFF);
    EXPECT_EQ(r.dword(), 0u);     // help ID
    EXPECT_EQ(r.dword(), 0x00040000u);
    EXPECT_EQ(r.dword(), 0x80C800C0u);
    // Kept to bound the control loop below.
    const WORD count = r.word();
    EXPECT_EQ(count, 5);
    EXPECT_EQ(r.sword(), 0);
    EXPECT_EQ(r.sword(), 0);
    EXPECT_EQ(r.sword(), 251);
    EXPECT_EQ(r.sword(), 162);
    EXPECT_EQ(r.nameOrOrdinal(), L"");  // no menu
    EXPECT_EQ(r.nameOrOrdinal(), L"");  // the system's dialog class
    EXPECT_EQ(r.text(), L"仅支持");
    EXPECT_EQ(r.word(), 9);   // points
    EXPECT_EQ(r.word(), 0);   // weight
    EXPECT_EQ(r.byte(), 0);   // not italic
    EXPECT_EQ(r.byte(), 1);   // character set
    EXPECT_EQ(r.text(), L"宋体");

    const ControlRow expected[] = {
        {1003, L"msctls_progress32", 0x50800000, 7, 7, 237, 14, L""},
        {1007, L"#128", 0x58010000, 7, 133, 237, 22, L"USB_Update"},
        {0xFFFFFFFF, L"#130", 0x50020001, 83, 117, 85, 12, L"Firmware upgraded!"},
        {1008, L"#130", 0x50020000, 7, 25, 237, 75, L"静态"},
        {1011, L"#130", 0x50020001, 7, 105, 237, 8, L"仅支持QuorlinKorvel键盘"},
    };
    // The i < 5 bound keeps the loop inside expected even when count differs; a wrong count is
    // already reported above.
    for (WORD i = 0; i < count && i < 5; ++i) {
        const ControlRow& e = expected[i];
        // Each item after the first follows variable-length strings, so alignment has to be redone
        // before every item.
        r.alignToDword();
        EXPECT_EQ(r.dword(), 0u) << i;  // help ID
        EXPECT_EQ(r.dword(), 0u) << i;  // no extended style
        EXPECT_EQ(r.dword(), e.style) << i;
        EXPECT_EQ(r.sword(), e.x) << i;
        EXPECT_EQ(r.sword(), e.y) << i;
        EXPECT_EQ(r.sword(), e.cx) << i;
        EXPECT_EQ(r.sword(), e.cy) << i;
        // The control id is a full DWORD in an extended item, which is why one expected row holds
        // 0xFFFFFFFF.
        EXPECT_EQ(r.dword(), e.id) << i;
        // Class and text are names or ordinals, compared in the form nameOrOrdinal returns them.
        EXPECT_EQ(r.nameOrOrdinal(), e.windowClass) << i;
        EXPECT_EQ(r.nameOrOrdinal(), e.text) << i;
        EXPECT_EQ(r.word(), 0) << i;  // no creation data
    }
}

#pragma pack(push, 2)
// Mirrors one entry of an icon group resource; packing to 2 makes it 14 bytes with id at offset
// 12, so the memcpy below copies exactly one entry.
struct IconDirectoryEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST(Icon, OneImageOf32By32With32Bits) {
    const BYTE* group = resourceData(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(group, nullptr);
    // The group begins with three WORDs: reserved, type and image count.
    WORD header[3];
    std::memcpy(header, group, sizeof(header));
    EXPECT_EQ(header[1], 1);  // icon
    ASSERT_EQ(header[2], 1);  // one image
    IconDirectoryEntry entry;
    // The first entry follows the six-byte header directly.
    std::memcpy(&entry, group + sizeof(header), sizeof(entry));
    EXPECT_EQ(entry.width, 32);
    EXPECT_EQ(entry.height, 32);
    EXPECT_EQ(entry.bitCount, 32);

    // The entry's id names the RT_ICON resource holding that image, whose bytes begin with a
    // BITMAPINFOHEADER.
    const BYTE* image = resourceData(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_NE(image, nullptr);
    BITMAPINFOHEADER info;
    std::memcpy(&info, image, sizeof(info));
    EXPECT_EQ(info.biWidth, 32);
    EXPECT_EQ(info.biHeight, 64);  // colour image and mask
    EXPECT_EQ(info.biBitCount, 32);

    // Loads the icon the way the system would, beyond the raw layout checks.
    HICON icon = ::LoadIconW(self(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    EXPECT_NE(icon, nullptr);
}

TEST(Manifest, AsInvokerDpiAwareWithoutCommonControlsVersion) {
    DWORD size = 0;
    const BYTE* data = resourceData(RT_MANIFEST, MAKEINTRESOURCEW(1), &size);
    ASSERT_NE(data, nullptr);
    // size bounds the string, since the manifest bytes carry no terminator of their own.
    const std::string manifest(reinterpret_cast<const char*>(data), size);
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos);
    EXPECT_NE(manifest.find(">true</dpiAware>"), std::string::npos);
    EXPECT_EQ(manifest.find("Common-Controls"), std::string::npos);
}

TEST(VersionBlock, NumbersAndNames) {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    DWORD ignored = 0;
    // ignored receives a value the call sets to zero and nothing reads.
    const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(::GetFileVersionInfoW(path, 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query "\\" returns the VS_FIXEDFILEINFO block.
    ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000001u);

    const struct {
        const wchar_t* name;
        const wchar_t* value;
    } strings[] = {
        {L"FileVersion", L"1, 0, 0, 1"},
        {L"ProductVersion", L"1, 0, 0, 1"},
        {L"InternalName", L"update"},
        {L"OriginalFilename", L"update.EXE"},
    };
    for (const auto& s : strings) {
        // Strings are looked up under the 080404b0 string table, whose name joins a language and a
        // code page.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\080404b0\\") + s.name;
        wchar_t* value = nullptr;
        ASSERT_TRUE(::VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void**>(&value),
                                     &length))
            << query.size();
        EXPECT_EQ(std::wstring(value), s.value);
    }
}

}  // namespace
