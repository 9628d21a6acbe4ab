// The lines of an Intel HEX file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zapload {

// Longer lines are refused outright: twice the record field's 4096-character buffer, a line
// this long cannot be a record that fits.
inline constexpr std::size_t kMaxHexLine = 8192;

// Reads lines ended by a line feed, a carriage return or both, as editors on every system write
// them. Reading stops as soon as a line grows past kMaxHexLine or the file past maxBytes, so
// that a file without line ends is refused at once rather than read to its end.
class HexLineReader {
public:
    enum class Result { Line, End, Refused };

    HexLineReader(std::FILE* file, std::uint64_t maxBytes) : file_(file), maxBytes_(maxBytes) {}

    Result next(std::string& line) {
        line.clear();
        int c;
        bool any = false;
        while ((c = std::getc(file_)) != EOF) {
            if (++bytesRead_ > maxBytes_) return Result::Refused;
            // A CR LF pair ends the line at its CR; its LF then ends an empty line, which holds
            // no record.
            if (c == '\n' || c == '\r') return Result::Line;
            if (line.size() == kMaxHexLine) return Result::Refused;
            line.push_back(static_cast<char>(c));
            any = true;
        }
        if (std::ferror(file_)) return Result::Refused;
        return any ? Result::Line : Result::End;
    }

private:
    std::FILE* file_;
    std::uint64_t maxBytes_;
    std::uint64_t bytesRead_ = 0;
};

}  // namespace zapload
