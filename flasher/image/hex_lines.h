// The lines of an Intel HEX file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zapload {

// Longer lines are refused outright: twice the record field's 4096-character buffer, a line
// this long cannot be a record that fits.
inline constexpr std::size_t kMaxHexLine = 8192;

// Reads lines ended by a line feed, a carriage return or both, as editors on every system write
// them. A line is refused as soon as it grows past kMaxHexLine, without looking further.
class HexLineReader {
public:
    enum class Result { Line, End, Refused };

    explicit HexLineReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    Result next(std::string& line) {
        line.clear();
        bool any = false;
        while (pos_ < bytes_.size()) {
            const char c = static_cast<char>(bytes_[pos_++]);
            // A CR LF pair ends the line at its CR; its LF then ends an empty line, which holds
            // no record.
            if (c == '\n' || c == '\r') return Result::Line;
            if (line.size() == kMaxHexLine) return Result::Refused;
            line.push_back(c);
            any = true;
        }
        return any ? Result::Line : Result::End;
    }

    // How many bytes have been looked at.
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

}  // namespace zapload
