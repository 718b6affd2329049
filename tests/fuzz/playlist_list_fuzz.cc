// Playlist text from clients and stored lists: the list with its groups, the
// moves of jpr and playlist ids, on arbitrary bytes. The input is a list, then
// after the first newline the moves.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "playlist_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t nl = input.find('\n');
    std::string_view list = input.substr(0, nl);
    std::string_view movesText = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);

    std::vector<std::string_view> entries = listEntries(list);
    for (std::string_view e : entries) {
        if (e.empty() || e.find(',') != std::string_view::npos) __builtin_trap();
        if (e.substr(0, entryKey(e).size()) != entryKey(e)) __builtin_trap();
        if (!isGroupEntry(e)) continue;
        // What a group holds survives being written again.
        GroupEntry g = parseGroupEntry(e);
        std::vector<std::string> members;
        for (std::string_view m : g.members) {
            if (m.find_first_of(",&") != std::string_view::npos) __builtin_trap();
            members.emplace_back(m);
        }
        std::string again = makeGroupEntry(1, members, g.properties);
        if (again.find(',') != std::string::npos) __builtin_trap();
        GroupEntry back = parseGroupEntry(again);
        if (back.properties != g.properties || back.members.size() != members.size()) __builtin_trap();
    }
    if (listEntries(joinEntries(entries)) != entries) __builtin_trap();

    // A new group's number is used by no group of the list.
    std::string fresh = ".g" + std::to_string(computeGroupIdFromList(list));
    for (std::string_view e : entries)
        if (isGroupEntry(e) && entryKey(e) == fresh) __builtin_trap();

    // Moves only reorder.
    std::vector<std::string_view> moved = entries;
    for (const ListMove& m : parseMoves(movesText)) {
        if (m.position == 0 || m.entry.empty()) __builtin_trap();
        plReorder(&moved, entryKey(m.entry), m.position);
    }
    std::vector<std::string_view> a = entries, b = moved;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    if (a != b) __builtin_trap();

    plsId2Id(std::string(movesText).c_str());
    return 0;
}
