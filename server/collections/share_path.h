// Reading share page paths and finding entries in shared lists: text only,
// no database and no lock, so any bytes may come in.
#pragma once
#include <cstdint>
#include <string_view>

struct SharePagePath {
    int64_t id = 0;
    std::string_view token;
    std::string_view rest;  // after the "/" that ends the token; "" when none
};
// Reads a page: the share id ".s<hex>" (at most 31 characters) before the
// first "/", then a token of 1 to kMaxTokenLength characters. False for
// anything else.
bool parseSharePage(std::string_view page, SharePagePath* out);

// True when id (its extension ignored) is an entry of list, group members
// included: entries are compared whole, "," and "&" separate them.
bool listHasEntry(std::string_view list, std::string_view id);


// Calls fn for every entry of a list and every part of a group entry (its
// id, members and properties); fn returns true to stop.
template <typename Fn>
void forEachListMember(std::string_view list, Fn fn) {
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find_first_of(",&", start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start && fn(list.substr(start, end - start))) return;
        start = end + 1;
    }
}
