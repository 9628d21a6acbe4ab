#include <gtest/gtest.h>

#include "cli/locale_text.h"
#include "base/messages.h"
#include "test_files.h"

namespace zapload {
namespace {

TEST(LocaleText, EncodingOfTheLocale) {
    const struct {
        const char* codeset;
        const char* encoding;
    } cases[] = {
        {"ANSI_X3.4-1968", "UTF-8"},  // the C and POSIX locales
        {"ascii", "UTF-8"},
        {"", "UTF-8"},
        {nullptr, "UTF-8"},
        {"UTF-8", "UTF-8"},
        {"GBK", ""},
        {"gb18030", ""},
        {"ISO-8859-1", "ISO-8859-1"},
        {"BIG5", "BIG5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(consoleEncoding(c.codeset), c.encoding) << (c.codeset ? c.codeset : "(none)");
    }
}

TEST(LocaleText, HelpTextsInUtf8) {
    auto utf8 = test::readAll(test::fixtureDir() / "help-all.utf8");
    ASSERT_FALSE(utf8.empty());
    GbkConverter converter("UTF-8");
    const std::string all = std::string(kHelpText1) + kHelpText2 + kHelpText3 + kHelpText4;
    EXPECT_EQ(converter.convert(all), std::string(utf8.begin(), utf8.end()));
    // The same converter serves every message in turn.
    EXPECT_EQ(converter.convert(kMsgHexUnknownNvm), "Error:Unknown NVM type of hex file\xEF\xBC\x81");
    EXPECT_EQ(converter.convert(kMsgUpdateCompleted), kMsgUpdateCompleted);
}

TEST(LocaleText, OtherEncodings) {
    const struct {
        const char* encoding;
        std::string gbk;
        std::string expected;
    } cases[] = {
        {"", kHelpText1, kHelpText1},                 // a GBK locale: the bytes as they are
        {"no-such-encoding", kHelpText1, kHelpText1},  // nothing to convert with: the same
        {"BIG5", "\xB0\xE6\xB1\xBE", "\xAA\xA9\xA5\xBB"},  // 版本
        {"ISO-8859-1", "a\xB0\xE6z", "a?z"},          // a character the target lacks
        {"UTF-8", "a\xFF\xB0\xE6", "a\xFF\xE7\x89\x88"},  // a byte that is no GBK passes
        {"UTF-8", "a\xB0", "a\xB0"},                  // as does a character cut at the end
    };
    for (const auto& c : cases) {
        GbkConverter converter(c.encoding);
        EXPECT_EQ(converter.convert(c.gbk), c.expected) << c.encoding;
    }
}

}  // namespace
}  // namespace zapload
