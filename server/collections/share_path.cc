/*
 * Parses share page paths and finds entries in lists using only string_view slicing.
 * parseSharePage fills a SharePagePath whose token and rest point into the caller's page, so that
 * text must outlive them. listHasEntry reduces both sides with entryKey and walks the list with
 * forEachListMember.
 */
#include "share_path.h"

#include "playlist_list.h"
#include "share_token.h"

namespace {

constexpr size_t kMaxIdLength = 31;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool parseSharePage(std::string_view page, SharePagePath* out) {
    size_t slash = page.find('/');
    // slash < 3 demands at least one hex digit after ".s"; for example ".s1a/tok" has slash 4.
    if (slash == std::string_view::npos || slash > kMaxIdLength || slash < 3 || page.substr(0, 2) != ".s") return false;
    uint64_t id = 0;
    for (char c : page.substr(2, slash - 2)) {
        // Checking before the multiply keeps id*16+15 within INT64_MAX, so the cast to int64_t
        // never turns negative.
        if (!isHex(c) || id > (uint64_t(INT64_MAX) >> 4)) return false;
        // Or-ing with 0x20 lowercases 'A'-'F', so ".s1A" and ".s1a" both read 26.
        id = id * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (id == 0) return false;
    std::string_view after = page.substr(slash + 1);
    size_t end = after.find('/');
    std::string_view token = after.substr(0, end);
    if (token.empty() || token.size() > kMaxTokenLength) return false;
    out->id = static_cast<int64_t>(id);
    out->token = token;
    // "tok" and "tok/" both give an empty rest.
    out->rest = end == std::string_view::npos ? std::string_view() : after.substr(end + 1);
    return true;
}

bool listHasEntry(std::string_view list, std::string_view id) {
    std::string_view key = entryKey(id);
    if (key.empty() || key[0] != '.') return false;
    bool found = false;
    // The assignment also returns the result, so the walk stops at the first match and found stays
    // true.
    forEachListMember(list, [&](std::string_view e) { return found = entryKey(e) == key; });
    return found;
}

