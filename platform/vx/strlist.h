// Lists of entries kept in one text, joined by a separator ("a,b,c").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

// Appends entry unless the list already holds it. Returns true when appended.
bool addStrList(std::string* list, std::string_view entry, std::string_view sep = ",");
// Removes every occurrence of each entry of `entries` (same separator) from
// list. Returns the number of entries removed; an emptied list becomes "".
int trimStrList(std::string_view entries, std::string* list, std::string_view sep = ",");
// n random bytes from getrandom written as 2n lower-case hexadecimal
// digits; "" when the system's source fails (callers treat that as an error).
std::string hexRand(size_t nbytes);
