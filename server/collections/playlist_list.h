// The list of a playlist (column l of pls): entries joined by ",", in
// playing order. An entry is
//   .f<vol>x<row>[<ext>], .d<vol>x<row>    a file or folder, as the client gave it
//   .p<hex>                                 another playlist
//   .g<n>&<member>&...&<digit><value>&...   a group: its number n (decimal), one
//                                           ".f"/".d" id per member, then one
//                                           property per digit 0-9, its value
//                                           %W-encoded (so it holds no "," or "&")
//
// These functions only read and build text: no database, no lock. Lists
// come from clients (and from older databases), so every reader takes any
// bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// An entry given to jpa or jpag is at most this long; longer ones are skipped.
inline constexpr size_t kMaxEntryLength = 31;
// jpa keeps a whole list at this length or less.
inline constexpr size_t kMaxListLength = 8099;

// The entries of a list in order. Empty entries (a stray "," at either end
// or doubled) are no entries and are left out.
std::vector<std::string_view> listEntries(std::string_view list);

bool isGroupEntry(std::string_view entry);

// What a client names an entry by, in jpd and jpr: a group's ".g<n>" (the
// part before its first "&"), a file or folder id without the extension a
// listing appends (".f1x2a.mp3" is ".f1x2a"), anything else itself.
std::string_view entryKey(std::string_view entry);

struct GroupEntry {
    std::string_view id;                               // ".g<n>"
    std::vector<std::string_view> members;             // the ids, as stored
    std::vector<std::pair<char, std::string>> properties;  // digit and decoded value, first of each digit
};
// Reads a group entry: parts after the id that begin with "." are members,
// parts that begin with a digit are properties; anything else is skipped.
GroupEntry parseGroupEntry(std::string_view entry);
// ".g<n>&<member>...&<digit><%W value>...". Members must be ids without ","
// or "&" (the caller checked them); each property digit is written once.
std::string makeGroupEntry(int n, const std::vector<std::string>& members,
                           const std::vector<std::pair<char, std::string>>& properties);

// The number of a new group of the list: one past both the number of group
// entries and the highest group number it holds, so a group removed from the
// middle never makes the next one repeat a number still in use.
int computeGroupIdFromList(std::string_view list);

// The playlist number of a request's id: ".p<hex>" or ".s<hex>"; a text that
// begins with a hexadecimal digit as a number in prefixed notation (decimal,
// 0x hexadecimal, leading 0 octal); anything else, or null, 0.
int64_t plsId2Id(const char* text);

// One move of jpr: the entry (by its key) and the 1-based position it takes.
struct ListMove {
    std::string_view entry;
    uint64_t position = 0;
};
// Reads "<entry>:<position>,<entry>:<position>,..." (see jpr). A pair is
// split at its last ":"; a pair without an entry, or whose position is not a
// decimal number of 1 or more, is skipped.
std::vector<ListMove> parseMoves(std::string_view text);

// Moves the first entry whose key is `key` so that it stands at `position`
// (1-based; past the end means last). Returns 1 when the order changed.
int plReorder(std::vector<std::string_view>* entries, std::string_view key, uint64_t position);

// Joins entries with ",".
std::string joinEntries(const std::vector<std::string_view>& entries);
