// Text rules for the values metapick prints.
#pragma once
#include <string>
#include <string_view>

namespace metapick {

// Capitalises artist names the way listings show them: "the beatles" becomes
// "The Beatles", "lord OF the rings" becomes "Lord oF the Rings". Words end at
// a blank, '.' or '-'; the first letter after a run of those is raised, and a
// small joining word ("of", "and", "the", ...) that is neither the first nor
// the last word gets its first letter lowered. No other letter changes. The
// name is first cut to 127 bytes on a character boundary.
std::string normaliseName(std::string_view name);

// Makes a tag value safe for one "key: value" line: line breaks and NULs
// become blanks (a comment could otherwise forge further keys), and the value
// is cut to 4096 bytes so the reader's line buffer never splits it.
std::string lineValue(std::string_view value);

}  // namespace metapick
