// Text of playlist files: percent-escapes and XML character references.
#pragma once
#include <string>
#include <string_view>

namespace ctl {

// "%XX" as the byte; a "%" without two hexadecimal digits stays. With
// plusIsSpace a "+" becomes a blank, else it stays a "+".
std::string PercentDecode(std::string_view s, bool plusIsSpace);
// Numeric character references ("&#38;", "&#x26;") as the percent-escaped
// UTF-8 bytes of their character, so one PercentDecode gives the text and a
// reference to "%" cannot start an escape.
std::string CharacterReferencesToPercent(std::string_view s);

}  // namespace ctl
