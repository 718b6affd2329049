/*
 * Reads item identifier texts into a kind letter, a volume number and a row number. parseItemId
 * checks the kind letter and hands over to parseVolRowId, which reads two hexadecimal numbers with
 * readHex: the volume bounded by 32 bits and the row by INT64_MAX. fileId2vi and parsePlaylistId
 * build on the same reader.
 */
#include "item_id.h"

#include "hex_digit.h"

namespace {

// Reads hexadecimal digits from text[*pos] up to the first other character.
// False when there is no digit or the value passes max.
bool readHex(std::string_view text, size_t* pos, uint64_t max, uint64_t* value) {
    size_t p = *pos;
    uint64_t v = 0;
    for (int d; p < text.size() && (d = vx::hexDigitValue(text[p])) >= 0; ++p) {
        // The bound is checked before multiplying, so v*16+d can never pass max. With max 0xFF and
        // v 0x10, (0xFF-0)/16 is 0xF, so a third digit is refused.
        if (v > (max - static_cast<uint64_t>(d)) / 16) return false;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    if (p == *pos) return false;
    *pos = p;
    *value = v;
    return true;
}

}  // namespace

bool parseVolRowId(std::string_view id, ItemId* out) {
    // A third character that is not a hexadecimal digit is refused here, before any number is
    // read.
    if (id.size() < 3 || id[0] != '.' || vx::hexDigitValue(id[2]) < 0) return false;
    size_t pos = 2;
    uint64_t vol, row;
    if (!readHex(id, &pos, UINT32_MAX, &vol) || vol == 0) return false;
    if (pos >= id.size() || id[pos] != 'x') return false;
    ++pos;
    if (!readHex(id, &pos, INT64_MAX, &row)) return false;
    // The kind letter is stored unchecked here; parseItemId limits it to f, d or a.
    out->kind = id[1];
    out->vol = static_cast<uint32_t>(vol);
    out->row = static_cast<int64_t>(row);
    return true;
}

bool parseItemId(std::string_view id, ItemId* out) {
    if (id.size() < 2 || (id[1] != 'f' && id[1] != 'd' && id[1] != 'a')) return false;
    return parseVolRowId(id, out);
}

uint32_t fileId2vi(std::string_view id, int64_t* row) {
    ItemId it;
    if (!parseItemId(id, &it) || it.kind == 'a') return 0;
    *row = it.row;
    return it.vol;
}

bool parsePlaylistId(std::string_view id, int64_t* out) {
    if (id.size() < 3 || id[0] != '.' || id[1] != 'p') return false;
    size_t pos = 2;
    uint64_t n;
    if (!readHex(id, &pos, INT64_MAX, &n)) return false;
    *out = static_cast<int64_t>(n);
    return true;
}

int validateId(std::string_view text) {
    if (text.empty()) return 0;
    for (char c : text) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!ok) return 0;
    }
    return 1;
}
