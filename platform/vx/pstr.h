// Interned strings: equal texts give equal pointers, valid for the life of
// the process, so hot comparisons are pointer compares. Thread-safe.
#pragma once
#include <string_view>

const char* pStr(std::string_view text);
