// Percent-encoding used for every path handed to a program of this system:
// letters, digits, '-', '_', '.', '~' stay, a blank becomes '+', every other
// byte becomes %xx (upper-case hex).
#pragma once
#include <string>
#include <string_view>

namespace vx {

// lowerHex writes the %xx digits in lower case (some readers compare the
// encoded text as it stands).
std::string percentEncode(std::string_view in, bool lowerHex = false);
void percentEncodeTo(std::string& out, std::string_view in, bool lowerHex = false);

// Reverses percentEncode; '+' becomes a blank unless plusIsSpace is false
// (file: URLs, where '+' is itself). A '%' not followed by two hex digits is
// kept as it stands, so plain paths pass through unchanged.
std::string percentDecode(std::string_view in, bool plusIsSpace = true);

}  // namespace vx
