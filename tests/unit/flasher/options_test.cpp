/*
 * Tests the command-line layer: parseHex16 reads base-16 text into a 16-bit value, and
 * parseOptions walks argv, filling FlasherSettings and ParsedOptions and writing help text to a
 * RecordingConsole. The parse helper puts a program name in front so the test arguments start at
 * argv[1]. It also keeps settings, options and console together so each test can inspect all three
 * after one call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/messages.h"
#include "cli/options.h"

namespace zapload {
namespace {

// Per the cases, leading spaces and a sign are accepted, reading stops at the first non-hex
// character, and only the low 16 bits remain: "12345" gives 0x2345, "-1" gives 0xFFFF, "12g4"
// stops at g and gives 0x12, and text with no digits gives 0.
TEST(ParseHex16, KeepsLowSixteenBitsOfBase16Text) {
    const struct {
        const char* text;
        std::uint16_t value;
    } cases[] = {
        {"1234", 0x1234}, {"0x1234", 0x1234}, {"0X1234", 0x1234}, {"12345", 0x2345},
        {"6c1d", 0x6C1D}, {"6C1D", 0x6C1D},   {"zz", 0},          {"", 0},
        {"  ab", 0xAB},   {"+ab", 0xAB},      {"-1", 0xFFFF},     {"12g4", 0x12},
        {"0x", 0},        {"0xg", 0},         {"123456789abcdef0123", 0x0123},
    };
    for (const auto& c : cases) EXPECT_EQ(parseHex16(c.text), c.value) << c.text;
}

struct Parsed {
    FlasherSettings settings;
    ParsedOptions options;
    RecordingConsole console;
};

// Takes args by value so the program name can be inserted in front without touching the caller's
// list.
Parsed parse(std::vector<const char*> args) {
    args.insert(args.begin(), "zapload4");
    Parsed p;
    p.options = parseOptions(static_cast<int>(args.size()), args.data(), p.settings, p.console);
    return p;
}

TEST(ParseOptions, FillsTheSettings) {
    Parsed p = parse({"-f", "fw.bin", "-dv", "6c1d", "-dp", "5200", "-bv", "abcd", "-bp", "1000"});
    EXPECT_EQ(p.settings.firmwarePath, "fw.bin");
    EXPECT_EQ(p.settings.appVendorId, 0x6C1D);
    EXPECT_EQ(p.settings.appProductIds[0], 0x5200);
    EXPECT_EQ(p.settings.appProductIds[1], 0);
    EXPECT_EQ(p.settings.appProductIds[2], 0);
    EXPECT_EQ(p.settings.bootVendorId, 0xABCD);
    EXPECT_EQ(p.settings.bootProductId, 0x1000);
    EXPECT_FALSE(p.options.listVersions);
    EXPECT_EQ(p.console.err, "");
}

TEST(ParseOptions, LetterRules) {
    // -dvx acts as -dv; -D, -x, -dz and a bare "-" are ignored; later values win.
    Parsed p = parse({"-dvx", "12", "-D", "34", "-x", "-dz", "56", "-", "-dv", "zz", "-dp", "1", "-dpp", "2"});
    // -dvx 12 first sets 0x12, but the later -dv zz parses to 0 and wins.
    EXPECT_EQ(p.settings.appVendorId, 0);
    // -dpp acts as -dp too, so its 2 replaces the earlier 1.
    EXPECT_EQ(p.settings.appProductIds[0], 2);
    EXPECT_EQ(p.settings.bootVendorId, 0);
}

TEST(ParseOptions, ValuesAreExaminedAgainAsOptions) {
    Parsed p = parse({"-f", "-r"});
    EXPECT_EQ(p.settings.firmwarePath, "-r");
    EXPECT_TRUE(p.options.listVersions);

    Parsed q = parse({"-dv", "-dp", "77"});
    EXPECT_EQ(q.settings.appVendorId, 0xFFF3);  // "-dp" read as a number: minus 0xd
    EXPECT_EQ(q.settings.appProductIds[0], 0x77);
}

TEST(ParseOptions, OptionStandingLastIsIgnored) {
    for (const char* last : {"-f", "-dv", "-dp", "-bv", "-bp"}) {
        Parsed p = parse({"-f", "a.bin", "-dv", "1", "-dp", "2", "-bv", "3", "-bp", "4", last});
        EXPECT_EQ(p.settings.firmwarePath, "a.bin") << last;
        EXPECT_EQ(p.settings.appVendorId, 1) << last;
        EXPECT_EQ(p.settings.appProductIds[0], 2) << last;
        EXPECT_EQ(p.settings.bootVendorId, 3) << last;
        EXPECT_EQ(p.settings.bootProductId, 4) << last;
    }
}

TEST(ParseOptions, HelpAndVersionPrintWhenMet) {
    const std::string all = std::string(kHelpText1) + kHelpText2 + kHelpText3 + kHelpText4;
    // -v writes only the first help part and -h writes all four, each when it is reached, so the
    // first part appears twice in a row.
    EXPECT_EQ(parse({"-v", "-h"}).console.err, kHelpText1 + all);
    EXPECT_EQ(parse({"-help", "-rr"}).console.err, all);
    EXPECT_TRUE(parse({"-help", "-rr"}).options.listVersions);
    // -vh is taken as -v, and the following x is ignored.
    EXPECT_EQ(parse({"-vh", "x"}).console.err, kHelpText1);
    EXPECT_EQ(parse({"-v"}).console.err.back(), '\n');
}

}  // namespace
}  // namespace zapload
