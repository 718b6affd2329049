/*
 * Reads typed tokens one at a time from text split by any of a set of separator characters, with
 * BPARSE holding the text, position and separators between calls. Each reader peeks the next token
 * and advances pos past it only when it parses.
 */
#include "bparse.h"

// The int flags argument is not used.
void bpGetInits(BPARSE* bp, std::string_view text, int, std::string_view separators) {
    bp->text = text;
    bp->pos = 0;
    bp->seps = std::string(separators);
}

static bool isSep(const BPARSE* bp, char c) { return bp->seps.find(c) != std::string::npos; }

// Returns the next token without consuming it.
static std::string_view peekToken(BPARSE* bp) {
    while (bp->pos < bp->text.size() && isSep(bp, bp->text[bp->pos])) ++bp->pos;
    // Leading separators are consumed for good even though the token is not, so a failed read
    // still leaves pos at the token's start.
    size_t end = bp->pos;
    while (end < bp->text.size() && !isSep(bp, bp->text[end])) ++end;
    return bp->text.substr(bp->pos, end - bp->pos);
}

static bool nextNumber(BPARSE* bp, unsigned base, uint64_t max, uint64_t* value) {
    std::string_view tok = peekToken(bp);
    if (tok.empty()) return false;
    uint64_t v = 0;
    // Only digits are accepted, plus letters a-f in either case for base 16: no sign and no 0x
    // prefix.
    for (char c : tok) {
        unsigned d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        // Rejects before v * base + d can exceed max. For base 10 and UINT32_MAX, v = 429496729
        // with d = 6 fails since (4294967295 - 6) / 10 = 429496728, while d = 5 passes and gives
        // 4294967295.
        if (v > (max - d) / base) return false;  // overflow
        v = v * base + d;
    }
    bp->pos += tok.size();
    *value = v;
    return true;
}

bool bpNextHex32(BPARSE* bp, uint32_t* value) {
    uint64_t v;
    if (!nextNumber(bp, 16, UINT32_MAX, &v)) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool bpNextHex64(BPARSE* bp, uint64_t* value) { return nextNumber(bp, 16, UINT64_MAX, value); }

bool bpNextUInt(BPARSE* bp, uint32_t* value) {
    uint64_t v;
    if (!nextNumber(bp, 10, UINT32_MAX, &v)) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool bpNextStr(BPARSE* bp, std::string* value) {
    std::string_view tok = peekToken(bp);
    if (tok.empty()) return false;
    bp->pos += tok.size();
    value->assign(tok);
    return true;
}

// Also consumes trailing separators.
bool bpAtEnd(BPARSE* bp) { return peekToken(bp).empty(); }
