/*
 * Splits, keys, rebuilds and reorders the comma-joined text of a playlist, mostly as views into
 * the caller's string, so the results of listEntries, entryKey, parseGroupEntry and parseMoves
 * stay valid only while that text lives. entryKey gives the name that jpd and jpr match entries
 * on, and plReorder compares keys, not whole entries. parseGroupEntry and makeGroupEntry read and
 * write the "&"-joined group form. joinEntries turns the views back into one stored string.
 */
#include "playlist_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "item_id.h"
#include "percent.h"

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Calls fn for every non-empty part of text between separators.
template <typename Fn>
void forEachPart(std::string_view text, char sep, Fn fn) {
    size_t start = 0;
    // The test uses <= and each step skips one separator, so "a,,b," yields only "a" and "b", and
    // empty text yields nothing.
    while (start <= text.size()) {
        size_t end = text.find(sep, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) fn(text.substr(start, end - start));
        start = end + 1;
    }
}

// The group number of ".g<n>...", 0 when it has none.
int groupNumber(std::string_view entry) {
    int n = 0;
    // Digits are read from index 2, just past ".g", up to the first non-digit: ".g12&.f1x2" gives
    // 12, and ".g&..." gives 0.
    for (size_t k = 2; k < entry.size() && isDigit(entry[k]); ++k) {
        if (n > 100000000) return 0;  // no list holds that many; a stored oddity counts as none
        n = n * 10 + (entry[k] - '0');
    }
    return n;
}

}  // namespace

std::vector<std::string_view> listEntries(std::string_view list) {
    std::vector<std::string_view> out;
    forEachPart(list, ',', [&](std::string_view e) { out.push_back(e); });
    return out;
}

bool isGroupEntry(std::string_view entry) { return entry.size() >= 2 && entry[0] == '.' && entry[1] == 'g'; }

std::string_view entryKey(std::string_view entry) {
    // A group is keyed by its text up to the first "&", or by the whole entry when it has none.
    if (isGroupEntry(entry)) return entry.substr(0, entry.find('&'));
    if (entry.size() < 3 || entry[0] != '.' || (entry[1] != 'f' && entry[1] != 'd') || !isHex(entry[2]))
        return entry;
    size_t k = 2;
    while (k < entry.size() && isHex(entry[k])) ++k;
    // Both hex runs must be present with an "x" between them: ".f1x2a.mp3" scans "1", passes "x",
    // scans "2a", stops at "." and returns ".f1x2a".
    if (k >= entry.size() || entry[k] != 'x') return entry;
    ++k;
    while (k < entry.size() && isHex(entry[k])) ++k;
    return entry.substr(0, k);
}

GroupEntry parseGroupEntry(std::string_view entry) {
    GroupEntry g;
    g.id = entryKey(entry);
    // An id as long as the entry means no "&" follows, so the group has no members or properties.
    if (g.id.size() >= entry.size()) return g;
    forEachPart(entry.substr(g.id.size() + 1), '&', [&](std::string_view part) {
        // forEachPart passes only non-empty parts, so part[0] can always be read.
        if (part[0] == '.') {
            g.members.push_back(part);
        } else if (isDigit(part[0])) {
            bool seen = std::any_of(g.properties.begin(), g.properties.end(),
                                    [&](const auto& p) { return p.first == part[0]; });
            if (!seen) g.properties.emplace_back(part[0], vx::percentDecode(part.substr(1)));
        }
    });
    return g;
}

std::string makeGroupEntry(int n, const std::vector<std::string>& members,
                           const std::vector<std::pair<char, std::string>>& properties) {
    std::string out = ".g" + std::to_string(n);
    for (const std::string& m : members) out += "&" + m;
    std::string digits;
    for (const auto& [digit, value] : properties) {
        // The digits already written are tracked in `digits`, so properties ('1',"a") then
        // ('1',"b") write only "&1a", and a non-digit key is dropped.
        if (!isDigit(digit) || digits.find(digit) != std::string::npos) continue;
        digits += digit;
        out += '&';
        out += digit;
        vx::percentEncodeTo(out, value);
    }
    return out;
}

int computeGroupIdFromList(std::string_view list) {
    int groups = 0, highest = 0;
    for (std::string_view e : listEntries(list)) {
        if (!isGroupEntry(e)) continue;
        ++groups;
        highest = std::max(highest, groupNumber(e));
    }
    // With ".g1&..,.f1x2,.g5&.." there are 2 groups and the highest number is 5, so the result is
    // 6. An empty list gives 1.
    return std::max(groups, highest) + 1;
}

int64_t plsId2Id(const char* text) {
    if (!text) return 0;
    if (text[0] == '.' && (text[1] == 'p' || text[1] == 's')) {
        std::string asPlaylist(text);
        // The copy is rewritten to ".p" so that shares and playlists are parsed by one rule.
        asPlaylist[1] = 'p';
        int64_t id = 0;
        return parsePlaylistId(asPlaylist, &id) ? id : 0;
    }
    if (!isHex(text[0])) return 0;
    errno = 0;
    // Base 0 reads "16" as decimal, "0x10" as hexadecimal and "020" as octal. A value out of range
    // sets ERANGE and gives 0.
    long long v = std::strtoll(text, nullptr, 0);
    return errno == ERANGE ? 0 : v;
}

std::vector<ListMove> parseMoves(std::string_view text) {
    std::vector<ListMove> moves;
    forEachPart(text, ',', [&](std::string_view pair) {
        // Splitting at the last ":" keeps any ":" inside the entry. A colon in first place means
        // there is no entry, and one in last place means there is no position.
        size_t colon = pair.rfind(':');
        if (colon == std::string_view::npos || colon == 0 || colon + 1 >= pair.size()) return;
        uint64_t pos = 0;
        for (char c : pair.substr(colon + 1)) {
            // The bound is checked before each multiplication, so pos stays far below the 64-bit
            // limit. A non-digit such as "3x" drops the pair.
            if (!isDigit(c) || pos > UINT32_MAX) return;
            pos = pos * 10 + static_cast<uint64_t>(c - '0');
        }
        if (pos == 0) return;
        moves.push_back({pair.substr(0, colon), pos});
    });
    return moves;
}

int plReorder(std::vector<std::string_view>* entries, std::string_view key, uint64_t position) {
    if (entries->empty() || position == 0) return 0;
    auto from = std::find_if(entries->begin(), entries->end(),
                             [&](std::string_view e) { return entryKey(e) == key; });
    if (from == entries->end()) return 0;
    size_t src = static_cast<size_t>(from - entries->begin());
    // A position past the end is clamped to the last place: with 4 entries, position 9 gives dst
    // 3.
    size_t dst = static_cast<size_t>(std::min<uint64_t>(position, entries->size()) - 1);
    if (src == dst) return 0;
    // One rotation of the span between the two places moves the entry and
    // shifts the others by one.
    if (src < dst)
        std::rotate(entries->begin() + src, entries->begin() + src + 1, entries->begin() + dst + 1);
    else
        std::rotate(entries->begin() + dst, entries->begin() + src, entries->begin() + src + 1);
    return 1;
}

std::string joinEntries(const std::vector<std::string_view>& entries) {
    std::string out;
    for (std::string_view e : entries) {
        // A separator is written only between entries, so the result never has a leading or
        // trailing "," and no entries give "".
        if (!out.empty()) out += ',';
        out += e;
    }
    return out;
}
