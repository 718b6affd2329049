// Checks of text that comes from files and tags before it goes into a reply.
#pragma once
#include <cstddef>
#include <string_view>

// 0 when the bytes are well-formed UTF-8 as far as lead bytes and the number
// of continuation bytes go, else the 1-based position of the first byte that
// breaks the rule: a byte 0x80-0xBF or 0xF5-0xFF where a character begins, or
// a byte that is no continuation byte (0x80-0xBF) where one is due. A text
// that ends inside a character gives length + 1. Overlong forms and
// surrogates pass.
size_t notUTF8(const char* text, size_t length);

// True when a path may be listed as it stands: no control character (below
// 0x20, or 0x7F) and UTF-8 as notUTF8 reads it. Anything else would reach the
// client escaped, and a path it sends back would then name no file.
bool listablePath(std::string_view path);
