// The 8-bit character set of the user's locale, for text written by programs
// that save in the system code page (subtitles, playlists), and conversion
// of such text to UTF-8.
#pragma once
#include <iconv.h>

#include <string>
#include <string_view>

namespace os {

// The Windows locale identifier of LC_ALL, LC_CTYPE or LANG (the first set),
// matched as "ll_TT" first, then by language; 0 when none matches.
unsigned localeId();
// The character set that locale's programs save in; "CP1252" for the rest.
const char* localeCharset();
// iconv_open, also under glibc's names of character sets that libiconv
// names otherwise ("BIG5-HKSCS:2004").
iconv_t openConversion(const std::string& to, const std::string& from);

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s);
// `bytes` in `charset` as UTF-8; bytes the set does not know are left out.
// False when the set is unknown to iconv.
bool toUtf8(std::string_view bytes, const char* charset, std::string* out);

}  // namespace os
