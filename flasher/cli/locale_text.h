// The flasher's texts are GBK bytes. A terminal shows them only in its own encoding, so on
// POSIX systems they are converted to the encoding of the user's locale on their way out.
#pragma once

#include <string>
#include <string_view>

namespace zapload {

// The encoding the console's texts are written in for a locale whose codeset is the given one
// (as nl_langinfo(CODESET) names it): the texts' own GBK bytes for GBK and GB18030 (a superset),
// UTF-8 where the locale names no encoding of its own (C and POSIX name only ASCII), otherwise
// the locale's codeset. Empty means the bytes pass unchanged.
std::string consoleEncoding(const char* codeset);

// Converts GBK text into one encoding; characters that encoding lacks become '?', bytes that
// are not GBK pass unchanged.
class GbkConverter {
public:
    // An empty encoding, or one the system cannot convert to, passes every text unchanged.
    explicit GbkConverter(const std::string& encoding);
    ~GbkConverter();
    GbkConverter(const GbkConverter&) = delete;
    GbkConverter& operator=(const GbkConverter&) = delete;

    std::string convert(std::string_view gbk);

private:
    void* handle_ = nullptr;
};

}  // namespace zapload
