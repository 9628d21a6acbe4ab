// Text selection by language, the flasher's two command lines and the texts put together for
// the boxes and the file dialog.
#include <gtest/gtest.h>

#include <string>

#include "dialog_texts.h"
#include "flasher_command.h"
#include "ui_text_rule.h"

namespace updater {
namespace {

// The whole literal, zeros inside it included.
template <std::size_t N>
std::wstring withZeros(const wchar_t (&text)[N]) {
    return std::wstring(text, N - 1);
}

struct TextCase {
    std::uint16_t language;
    unsigned textNumber;
    unsigned stringId;
};

TEST(UiTextRule, OnlySimplifiedChineseGetsTheChineseTable) {
    const TextCase cases[] = {
        {2052, 0, 129},  {2052, 12, 141}, {2052, 16, 145},
        {1028, 0, 238},  {1028, 12, 250}, {1028, 16, 254},
        {1033, 6, 244},  {1033, 12, 250}, {1033, 14, 252},
        {0x0C04, 12, 250},  // Chinese (Hong Kong) is not 2052 either
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uiStringId(c.language, c.textNumber), c.stringId)
            << "language " << c.language << " text " << c.textNumber;
    }
}

TEST(FlasherCommand, DirectoryIsEverythingBeforeTheLastBackslash) {
    EXPECT_EQ(folderOfPath(L"C:\\Program Files\\Quorlin Update\\update.exe"),
              L"C:\\Program Files\\Quorlin Update");
    EXPECT_EQ(folderOfPath(L"C:\\update.exe"), L"C:");
    // Forward slashes are not separators here.
    EXPECT_EQ(folderOfPath(L"Z:\\a b/c\\update.exe"), L"Z:\\a b/c");
    EXPECT_EQ(folderOfPath(L"update.exe"), L"");
}

TEST(FlasherCommand, VersionQueryQuotesTheFlasherInAFolderWithSpaces) {
    EXPECT_EQ(versionCommandLine(L"C:\\Program Files\\Quorlin Update"),
              L"\"C:\\Program Files\\Quorlin Update\\zapload4.exe\" -r -dv 6c1d -dp 5200");
}

TEST(FlasherCommand, UpdateQuotesFlasherAndFirmwareFile) {
    EXPECT_EQ(updateCommandLine(L"C:\\My Tools\\kb update", L"D:\\fw files\\korvel 2.bin"),
              L"\"C:\\My Tools\\kb update\\zapload4.exe\" -f \"D:\\fw files\\korvel 2.bin\""
              L" -dv 6c1d -dp 5200");
    // A module path without a folder leaves the flasher at the root of the current drive;
    // the line is still built the same way.
    EXPECT_EQ(updateCommandLine(L"", L"a.bin"), L"\"\\zapload4.exe\" -f \"a.bin\" -dv 6c1d -dp 5200");
}

TEST(FlasherCommand, CommandLineMustLeaveRoomForItsTerminatingZero) {
    EXPECT_TRUE(fitsCommandLineBuffer(std::wstring(kCommandLineCapacity - 1, L'x')));
    EXPECT_FALSE(fitsCommandLineBuffer(std::wstring(kCommandLineCapacity, L'x')));
}

TEST(DialogTexts, ConfirmationIsWordSpaceVersionLineFeed) {
    EXPECT_EQ(confirmationText(L"New firmware", L"V2.15.001"), L"New firmware V2.15.001\n");
    EXPECT_EQ(confirmationText(L"升级新固件", L""), L"升级新固件 \n");
    // A short version still holds the flasher's line end.
    EXPECT_EQ(confirmationText(L"New firmware", L"1.0.2\n"), L"New firmware 1.0.2\n\n");
}

TEST(DialogTexts, SuccessBodyIsFramedBySpacesAndLineFeeds) {
    EXPECT_EQ(successText(L"Firmware upgraded!"), L"\n Firmware upgraded! \n");
}

TEST(DialogTexts, FilterIsOneZeroSeparatedEntry) {
    EXPECT_EQ(fileDialogFilter(L"File type"), withZeros(L"File type(*.bin)\0*.bin\0\0"));
    EXPECT_EQ(fileDialogFilter(L"文件类型中显示的内容"),
              withZeros(L"文件类型中显示的内容(*.bin)\0*.bin\0\0"));
}

TEST(DialogTexts, MinimisedIconIsCentredWithSignedDivision) {
    EXPECT_EQ(centredOrigin(100, 32), 34);
    EXPECT_EQ(centredOrigin(33, 32), 1);
    EXPECT_EQ(centredOrigin(32, 32), 0);
    EXPECT_EQ(centredOrigin(10, 32), -10);  // -21 / 2 drops the remainder towards zero
}

}  // namespace
}  // namespace updater
