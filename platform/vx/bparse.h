// A small tokenizer over text split by any of a set of separator characters.
// Each bpNext* skips leading separators, reads one token and reports whether
// a well-formed token was there; on failure the position is left at the bad
// token so the caller can try another reading.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct BPARSE {
    std::string_view text;
    size_t pos = 0;
    std::string seps;
};

void bpGetInits(BPARSE* bp, std::string_view text, int flags, std::string_view separators);
bool bpNextHex32(BPARSE* bp, uint32_t* value);
bool bpNextHex64(BPARSE* bp, uint64_t* value);
bool bpNextUInt(BPARSE* bp, uint32_t* value);
bool bpNextStr(BPARSE* bp, std::string* value);
// True when only separators remain.
bool bpAtEnd(BPARSE* bp);
