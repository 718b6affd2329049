#include "playlist_record.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "browse_commands.h"
#include "playlist_list.h"

// A name no one gives a list by hand: it starts with a dot, as ids do.
const char* const shopping_cart_ps = ".cart";

namespace {

// The playlists whose record or listing this thread is writing.
thread_local std::vector<int64_t> beingWritten;
// Lists of lists nest no deeper than this: each level is a few stack frames,
// and a client can chain any number of playlists.
constexpr size_t kMaxNesting = 32;

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Name and description: quotes doubled as in SQL text, then escaped for
// JSON, so any bytes make a valid string.
void putQuotedText(VXPKT* mp, const char* member, const char* text) {
    std::string doubled;
    vx::appendSqlText(doubled, text);
    mpPutStrFmt(mp, ",\"%s\":", member);
    vx::appendJsonString(mp->data, doubled);
}

bool putGroup(VXPKT* mp, std::string_view entry, uint32_t detail, uint32_t limit) {
    GroupEntry g = parseGroupEntry(entry);
    mpPutStr(mp, "{\"i\":");
    vx::appendJsonString(mp->data, g.id);
    mpPutStr(mp, ",\"l\":[");
    uint32_t shown = 0;
    for (std::string_view m : g.members) {
        if (limit && shown >= limit) break;
        if (m.size() < 3 || (m[1] != 'f' && m[1] != 'd') || !isHex(m[2])) continue;
        size_t mark = mp->size();
        if (shown) mpPutUChar(mp, ',');
        if (putItemRecordOfId(mp, std::string(m).c_str(), detail))
            ++shown;
        else
            mp->data.resize(mark);
    }
    mpPutUChar(mp, ']');
    for (const auto& [digit, value] : g.properties) {
        mpPutStrFmt(mp, ",\"p%c\":", digit);
        vx::appendJsonString(mp->data, value);
    }
    mpPutUChar(mp, '}');
    return true;
}

// The record of playlist `id`, read from pls; false when there is none.
bool putPlaylistOfId(int lock, VXPKT* mp, int64_t id, uint32_t detail) {
    std::unique_lock<std::recursive_mutex> held(vxDBMutex, std::defer_lock);
    if (lock) held.lock();
    VXSQL q;
    if (vxBeginSQL(&q, vxDB, "select * from pls where i=%Ld;", id) || vxStepSQL(&q) != 1) return false;
    putPLItemEx(lock, mp, q, detail);
    return true;
}

bool putEntry(int lock, uint32_t limit, VXPKT* mp, std::string_view entry, uint32_t detail) {
    if (detail == 0) {
        mpPutStr(mp, "{\"i\":");
        vx::appendJsonString(mp->data, isGroupEntry(entry) ? entryKey(entry) : entry);
        mpPutUChar(mp, '}');
        return true;
    }
    if (entry.size() >= 3 && entry[0] == '.' && (entry[1] == 'f' || entry[1] == 'd') && isHex(entry[2]))
        return putItemRecordOfId(mp, std::string(entry).c_str(), detail);
    if (entry.size() >= 3 && entry[0] == '.' && entry[1] == 'p') {
        int64_t id = plsId2Id(std::string(entry).c_str());
        return id > 0 && putPlaylistOfId(lock, mp, id, detail);
    }
    if (isGroupEntry(entry)) return putGroup(mp, entry, detail, limit);
    return false;
}

}  // namespace

PlaylistBeingWritten::PlaylistBeingWritten(int64_t id) { beingWritten.push_back(id); }
PlaylistBeingWritten::~PlaylistBeingWritten() { beingWritten.pop_back(); }
bool PlaylistBeingWritten::active(int64_t id) {
    return std::find(beingWritten.begin(), beingWritten.end(), id) != beingWritten.end();
}

void putPLItemEx(int lock, VXPKT* mp, const VXSQL& row, uint32_t detail) {
    int64_t id = row.i64(kPlsI);
    const char* recipients = row.text(kPlsT);
    mpPutStrFmt(mp, "{\"i\":\".%c%Lx\"", recipients[0] ? 's' : 'p', id);
    putQuotedText(mp, "n", row.text(kPlsN));
    mpPutStrFmt(mp, ",\"c\":%Ld,\"m\":%Ld", row.i64(kPlsC), row.i64(kPlsM));
    if (row.text(kPlsD)[0]) putQuotedText(mp, "d", row.text(kPlsD));
    mpPutStrFmt(mp, ",\"j\":%Ld,\"k\":%J", row.i64(kPlsJ), row.text(kPlsK));
    if (recipients[0]) mpPutStrFmt(mp, ",\"t\":%J", recipients);
    std::vector<std::string_view> entries = listEntries(row.text(kPlsL));
    if (!entries.empty() && !PlaylistBeingWritten::active(id) && beingWritten.size() < kMaxNesting) {
        PlaylistBeingWritten self(id);
        mpPutStr(mp, ",\"f\":");
        int count = 0;
        if (!putFIItemEx(lock, 1, mp, entries.front(), detail, &count)) mpPutStr(mp, "{}");
    }
    mpPutUChar(mp, '}');
}

int putFIItemEx(int lock, uint32_t limit, VXPKT* mp, std::string_view entry, uint32_t detail, int* count) {
    size_t mark = mp->size();
    if (*count > 0) mpPutUChar(mp, ',');
    if (!putEntry(lock, limit, mp, entry, detail)) {
        mp->data.resize(mark);
        return 0;
    }
    ++*count;
    return 1;
}
