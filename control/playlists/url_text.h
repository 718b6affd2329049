// Text of playlist files: percent-escapes and XML character references.
#pragma once
#include <string>
#include <string_view>

namespace ctl {

// Numeric character references ("&#38;", "&#x26;") as the percent-escaped
// UTF-8 bytes of their character, so one vx::percentDecode gives the text and a
// reference to "%" cannot start an escape.
std::string CharacterReferencesToPercent(std::string_view s);

}  // namespace ctl
