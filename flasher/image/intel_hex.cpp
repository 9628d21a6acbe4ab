/*
 * Turns Intel HEX text into a flat byte image of kHexBufferSize bytes. readHexBytes fills the
 * buffer with the fill byte and passes every line from HexLineReader to readRecord. readRecord
 * reads the header fields with FieldScanner and the data and checksum with fixedHex, and keeps the
 * address mode, bases and highest end in a PassState shared by every line of the pass.
 * loadHexImage reads once with fill 0x00 and finds the NVM type in a section table at the start of
 * the image. For some types it reads the file again with fill 0xFF.
 */
#include "intel_hex.h"

#include <cstdio>
#include <string_view>

#include "../base/char_class.h"
#include "hex_lines.h"

namespace zapload {

namespace {

// The record's data and checksum field is held in a buffer of this many characters, its
// terminator included.
constexpr std::size_t kRestBuffer = 4096;

// Cursor over one line, reading fields the way a scanf pattern of hex fields would.
class FieldScanner {
public:
    explicit FieldScanner(std::string_view text) : text_(text) {}

    // Takes c only when it is the very next character, with no white space skipped, so a record's
    // ':' must be the line's first character.
    bool literal(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // White space, then 1 to width hex digits.
    bool hexField(int width, unsigned& value) {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
        value = 0;
        int digits = 0;
        // Stops at width digits or at the first non-hex character, so "100010" read with width 2
        // gives 0x10 and leaves "0010" for the next field.
        while (digits < width && pos_ < text_.size()) {
            int d = hexDigit(text_[pos_]);
            if (d < 0) break;
            value = value * 16 + static_cast<unsigned>(d);
            ++pos_;
            ++digits;
        }
        // A field with no digits fails the whole header, which makes the line Ignored.
        return digits > 0;
    }

    // White space, then everything up to the next white space.
    std::string_view word() {
        while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
        std::size_t start = pos_;
        while (pos_ < text_.size() && !isSpace(text_[pos_])) ++pos_;
        // Empty when only white space is left.
        return text_.substr(start, pos_ - start);
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Exactly digits hex digits at offset in text.
bool fixedHex(std::string_view text, std::size_t offset, int digits, unsigned& value) {
    // Checked before any digit is read, so a field of 5 characters read at offset 4 for 2 digits
    // fails.
    if (offset + static_cast<std::size_t>(digits) > text.size()) return false;
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hexDigit(text[offset + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        value = value * 16 + static_cast<unsigned>(d);
    }
    return true;
}

enum class Mode { None, Linear, Segment };

// Carried from line to line through one pass; highestEnd only ever grows.
struct PassState {
    Mode mode = Mode::None;
    std::uint32_t linearBase = 0;
    std::uint32_t segmentBase = 0;
    std::uint32_t position = 0;
    std::uint32_t highestEnd = 0;
};

// Ignored lines are passed over, while Failed ends the whole pass with false.
enum class LineOutcome { Ignored, Accepted, Failed };

LineOutcome readRecord(std::string_view line, PassState& state, std::uint8_t* buffer) {
    FieldScanner scan(line);
    unsigned count, offset, type;
    if (!scan.literal(':') || !scan.hexField(2, count) || !scan.hexField(4, offset) ||
        !scan.hexField(2, type)) {
        // Any line that does not open like a record, a blank one included, is skipped.
        return LineOutcome::Ignored;
    }
    std::string_view rest = scan.word();
    if (rest.empty()) return LineOutcome::Ignored;
    // The field would not fit its buffer: refuse the file rather than cut the line.
    if (rest.size() > kRestBuffer - 1) return LineOutcome::Failed;

    // Example: ":0400100001020304E2" gives 4 + 0x10 + 0 + 0 + 1 + 2 + 3 + 4 = 0x1E, and 0x1E +
    // 0xE2 is 0x100, whose low byte is 0.
    unsigned sum = count + (offset & 0xFFu) + (offset >> 8) + type;
    unsigned recordChecksum = 0;

    if (type == 0x04 || type == 0x02) {
        bool linear = type == 0x04;
        // The first address record fixes the mode; the other kind is then passed over unchecked.
        if (state.mode == (linear ? Mode::Segment : Mode::Linear)) return LineOutcome::Ignored;
        state.mode = linear ? Mode::Linear : Mode::Segment;
        unsigned base;
        // The field is read as a 4-digit base and then a 2-digit checksum, whatever count says.
        if (!fixedHex(rest, 0, 4, base) || !fixedHex(rest, 4, 2, recordChecksum)) {
            return LineOutcome::Failed;
        }
        sum += (base & 0xFFu) + (base >> 8);
        if (linear) {
            state.linearBase = base;
            // A linear base of 0x0001 gives 0x10000, and a segment base of 0x1000 below gives
            // 0x10000 as well.
            state.position = (base * 0x10000u) & kHexAddressMask;
        } else {
            state.segmentBase = base;
            state.position = (base * 16u) & kHexAddressMask;
        }
    } else if (type == 0x00) {
        // A data record with no bytes is skipped without its checksum being checked.
        if (count == 0) return LineOutcome::Ignored;
        // With no address record seen yet, the mode is None and the linear formula applies with
        // base 0.
        state.position = state.mode == Mode::Segment
                             ? state.segmentBase * 16u + offset
                             : (state.linearBase * 0x10000u + offset) & kHexAddressMask;
        // The whole record is skipped if it would run past the buffer; position 0x1FFF8 with count
        // 16 reaches 0x20008.
        if (state.position + count > kHexBufferSize) return LineOutcome::Ignored;
        for (unsigned i = 0; i < count; ++i) {
            unsigned byte;
            // Each byte is two characters at 2*i, and a field that is too short fails the file.
            if (!fixedHex(rest, 2 * i, 2, byte)) return LineOutcome::Failed;
            buffer[state.position++] = static_cast<std::uint8_t>(byte);
            sum += byte;
        }
        if (!fixedHex(rest, 2 * count, 2, recordChecksum)) return LineOutcome::Failed;
        // position is now one past the record's last byte.
        if (state.position > state.highestEnd) state.highestEnd = state.position;
    } else {
        return LineOutcome::Ignored;
    }
    return ((sum + recordChecksum) & 0xFFu) == 0 ? LineOutcome::Accepted : LineOutcome::Failed;
}

}  // namespace

bool readHexBytes(std::span<const std::uint8_t> bytes, std::uint8_t fill, FirmwareImage& image) {
    // The buffer is rebuilt on each call, so a second pass replaces everything the first one
    // stored.
    image.imageData.assign(kHexBufferSize, fill);
    image.imageLength = 0;
    PassState state;
    HexLineReader reader(bytes);
    std::string line;
    // An end-of-file record does not end the reading: every line is checked.
    for (;;) {
        HexLineReader::Result got = reader.next(line);
        if (got == HexLineReader::Result::End) break;
        if (got == HexLineReader::Result::Refused) return false;
        if (readRecord(line, state, image.imageData.data()) == LineOutcome::Failed) return false;
    }
    // Set only when every line passed, so a failed pass leaves imageLength at 0.
    image.imageLength = state.highestEnd;
    return true;
}

int loadHexImage(std::span<const std::uint8_t> bytes, FirmwareImage& image) {
    // Gaps read as zero here, and a zero type byte is what ends the section table.
    if (!readHexBytes(bytes, 0x00, image)) return kHexReadFailed;
    const std::uint8_t* data = image.imageData.data();
    if (data[0] == 0) return kHexNoSectionTable;

    // The section table: type (1 byte), length (16-bit), value. Type 2 carries the NVM type.
    std::uint32_t e = 0;
    bool found = false;
    // Only entries that start in the first 256 bytes are searched.
    while (e < 256) {
        if (data[e] == 0) return kHexNoSectionTable;
        if (data[e] == 2) {
            found = true;
            break;
        }
        // Entries are little-endian: type 1 with length bytes 04 00 at offset 0 puts the next
        // entry at 7.
        e += 3u + (data[e + 1] | (static_cast<std::uint32_t>(data[e + 2]) << 8));
    }
    if (!found) return kHexNoSectionTable;
    // The NVM type is read as four little-endian value bytes.
    std::uint32_t nvmType = data[e + 3] | (static_cast<std::uint32_t>(data[e + 4]) << 8) |
                            (static_cast<std::uint32_t>(data[e + 5]) << 16) |
                            (static_cast<std::uint32_t>(data[e + 6]) << 24);
    switch (nvmType) {
        // These types keep the zero-filled image from the first pass.
        case 0x2C0:
        case 0x3C0:
            return kHexLoaded;
        case 0x2000:
        case 0x3000:
        case 0x4000:
            return readHexBytes(bytes, 0xFF, image) ? kHexLoaded : kHexReadFailed;
        default:
            return kHexUnknownNvmType;
    }
}

}  // namespace zapload
