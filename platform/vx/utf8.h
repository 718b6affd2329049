// UTF-8 text cut to a byte budget.
#pragma once
#include <string>
#include <string_view>

namespace vx {

// The longest head of text of at most maxBytes that does not split a UTF-8
// character. Bytes that are not UTF-8 (Latin-1 tags, say) are cut at
// maxBytes, so such text is never emptied by a run of 0x80-0xBF bytes.
std::string_view utf8Head(std::string_view text, size_t maxBytes);

// Cuts text in place by the same rule.
void cutUtf8(std::string& text, size_t maxBytes);

// True when text is well-formed UTF-8: no stray continuation byte, no
// character cut short, no overlong form, no surrogate, nothing past U+10FFFF.
bool validUtf8(std::string_view text);

}  // namespace vx
