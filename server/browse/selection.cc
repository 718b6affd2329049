/*
 * Writes item records for rows from many volumes, using one ItemRecordWriter per volume. It also
 * builds the pieces that selection commands share: table names, sort words, the client's where
 * clause and the reply's timestamp.
 */
#include "selection.h"

#include <cctype>
#include <ctime>

#include "client_sql.h"
#include "view_text.h"

SelectionWriter::Volume& SelectionWriter::volume(uint32_t vol) {
    auto it = volumes_.find(vol);
    if (it != volumes_.end()) return it->second;
    // The entry is made even when findVXMount finds no volume, so each volume is looked up at most
    // once per writer, whatever the result.
    Volume& v = volumes_[vol];
    v.mt = findVXMount(vol);
    v.writer = std::make_unique<ItemRecordWriter>(v.mt.get());
    return v;
}

void SelectionWriter::putRecord(VXPKT* mp, const VXSQL& row, uint32_t detail) {
    volume(row.u32(kFiV)).writer->put(mp, row, detail);
}

int SelectionWriter::artAvailable(uint32_t vol, int64_t art) {
    // An art number of 0 or less, or volume 0, answers 0 without creating a volume entry or
    // preparing a look-up.
    if (vol == 0 || art <= 0) return 0;
    return volume(vol).writer->artAvailable(art);
}

std::string selectionTable(uint32_t handle) { return "t" + std::to_string(handle); }

const char* descendingUnless(const HTTPREQ* req) {
    const char* o = plGetVal(req->params, "o");
    return !o || std::string_view(o) == "d" ? "desc" : "asc";
}

const char* ascendingUnless(const HTTPREQ* req) {
    const char* o = plGetVal(req->params, "o");
    return !o || std::string_view(o) == "a" ? " asc" : " desc";
}

bool clientFilter(const HTTPREQ* req, bool macros, std::string* where) {
    where->clear();
    const char* s = plGetVal(req->params, "s");
    if (!s) return true;
    std::string_view text(s);
    // Blank is no filter at all, not an empty condition that fails as SQL.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return true;
    if (!validSearchSpec(s)) return false;
    *where = " where " + (macros ? expandDateMacros(text) : std::string(text));
    return true;
}

int64_t nowSeconds64() { return static_cast<int64_t>(std::time(nullptr)); }
