/*
 * Checks conversion between UTF-16 and UTF-8 in both directions. Unpaired surrogates are written
 * as three-byte sequences and read back unchanged, and bad UTF-8 input becomes replacement
 * characters.
 */
#include <gtest/gtest.h>

#include "base/wide_text.h"

namespace zapload {
namespace {

TEST(WideText, Utf16AndUtf8BothWays) {
    const struct {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {"ASCII", u"-f C:\\fw.bin", "-f C:\\fw.bin"},
        {"Chinese with a space", u"\u56FA\u4EF6 \u6587\u4EF6.bin", "\xE5\x9B\xBA\xE4\xBB\xB6 \xE6\x96\x87\xE4\xBB\xB6.bin"},
        {"two-byte forms", u"\u00E9\u07FF", "\xC3\xA9\xDF\xBF"},
        {"a surrogate pair", u"\U0001F600.bin", "\xF0\x9F\x98\x80.bin"},
        {"the last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        // Windows names may hold unpaired surrogates; they must come back as they were.
        {"a lone high surrogate", std::u16string{0xD83D, u'x'}, "\xED\xA0\xBDx"},
        {"a lone low surrogate", std::u16string{0xDE00}, "\xED\xB8\x80"},
        {"a pair the wrong way round", std::u16string{0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
        {"empty", u"", ""},
    };
    // Each case is checked both ways, so the two encodings must round-trip exactly.
    for (const auto& c : cases) {
        EXPECT_EQ(utf8FromUtf16(c.utf16), c.utf8) << c.name;
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.name;
    }
}

// Per the cases, each byte that cannot start or continue a valid sequence becomes its own U+FFFD:
// the overlong C0 AF gives two, the out-of-range F4 90 80 80 gives four, and a cut sequence gives
// one per byte present.
TEST(WideText, BytesThatFormNoSequence) {
    const struct {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"a continuation byte alone", "a\x80z", u"a\uFFFDz"},
        {"a sequence cut at the end", "a\xE5\x9B", u"a\uFFFD\uFFFD"},
        {"a sequence cut by ASCII", "\xE5x", u"\uFFFDx"},
        {"an overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"an overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a lead byte F5", "\xF5\x80", u"\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16FromUtf8(c.utf8), c.utf16) << c.name;
    }
}

}  // namespace
}  // namespace zapload
