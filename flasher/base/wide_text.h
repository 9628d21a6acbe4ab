// The flasher keeps text in narrow strings. Windows hands its command line over as UTF-16; the
// flasher holds such text as UTF-8 and turns it back into UTF-16 where it calls a wide API, so
// that a file name outside the ANSI code page survives the trip.
#pragma once

#include <string>
#include <string_view>

namespace zapload {

// UTF-16 to UTF-8. An unpaired surrogate, which Windows file names may hold, is written as the
// three bytes UTF-8 would give its code point, so that utf16FromUtf8 gives it back unchanged.
std::string utf8FromUtf16(std::u16string_view text);

// UTF-8 to UTF-16, the inverse of utf8FromUtf16. Bytes that form no sequence become U+FFFD.
std::u16string utf16FromUtf8(std::string_view text);

}  // namespace zapload
