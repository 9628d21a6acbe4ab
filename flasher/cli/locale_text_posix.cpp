#include "locale_text.h"

#include <iconv.h>

#include <cerrno>
#include <strings.h>

namespace zapload {

namespace {

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

bool sameName(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

}  // namespace

std::string consoleEncoding(const char* codeset) {
    if (codeset == nullptr || *codeset == '\0' || sameName(codeset, "ANSI_X3.4-1968") ||
        sameName(codeset, "ASCII") || sameName(codeset, "US-ASCII")) {
        return "UTF-8";
    }
    if (sameName(codeset, "GBK") || sameName(codeset, "GB18030") || sameName(codeset, "CP936")) {
        return "";
    }
    return codeset;
}

GbkConverter::GbkConverter(const std::string& encoding) {
    if (encoding.empty()) return;
    // Transliteration writes what the target lacks as '?' (or a look-alike) instead of failing.
    iconv_t cd = ::iconv_open((encoding + "//TRANSLIT").c_str(), "GBK");
    if (cd == kNoConversion) cd = ::iconv_open(encoding.c_str(), "GBK");
    if (cd != kNoConversion) handle_ = cd;
}

GbkConverter::~GbkConverter() {
    if (handle_ != nullptr) ::iconv_close(static_cast<iconv_t>(handle_));
}

std::string GbkConverter::convert(std::string_view gbk) {
    if (handle_ == nullptr) return std::string(gbk);
    bool ascii = true;
    for (char c : gbk) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Every encoding a locale names carries ASCII as it is; most messages need no converter.
    if (ascii) return std::string(gbk);

    iconv_t cd = static_cast<iconv_t>(handle_);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string out;
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* to = buffer;
        std::size_t toLeft = sizeof buffer;
        std::size_t done = ::iconv(cd, &in, &inLeft, &to, &toLeft);
        int error = done == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(to - buffer));
        if (error == 0 || error == E2BIG) continue;
        // Bytes that are not GBK, or a character cut at the end: passed on as they are.
        out += *in;
        ++in;
        --inLeft;
    }
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    ::iconv(cd, nullptr, nullptr, &to, &toLeft);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    return out;
}

}  // namespace zapload
