// Commands that name items by id or path: jfi, jdi, jrfi, jor, and the
// record reply of the item door (dojfi).
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string_view>

#include "browse_commands.h"
#include "browse_internal.h"
#include "change_times.h"
#include "errors.h"
#include "item_id.h"
#include "item_record.h"
#include "paths.h"
#include "row_reader.h"
#include "sql.h"

namespace {

constexpr size_t kMaxListedIdLength = 31;
constexpr int kOrientationShift = 21;
constexpr int64_t kOrientationBits = int64_t{3} << kOrientationShift;

// ".f" or ".d" followed by a hexadecimal digit: the look of a file or folder
// id, whether or not the rest parses.
bool looksLikeFileId(const char* id, bool foldersToo = true) {
    return id[0] == '.' && (id[1] == 'f' || (foldersToo && id[1] == 'd')) &&
           std::isxdigit(static_cast<unsigned char>(id[2]));
}

// Calls fn for every id of a ","-separated list; longer ids are skipped.
void forEachListedId(const char* list, const std::function<void(const std::string&)>& fn) {
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view id = rest.substr(0, comma);
        if (!id.empty() && id.size() <= kMaxListedIdLength) fn(std::string(id));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
}

// The row of a ".f"/".d" id with the columns of a record at `detail`: 0
// with the reader on the row, or -36, -6, -8.
int findItemRow(const char* id, uint32_t detail, VXMountRef* mt, std::optional<RowReader>* reader) {
    ItemId item;
    if (!looksLikeFileId(id) || !parseItemId(id, &item)) return kErrBadItemId;
    *mt = findVXMount(item.vol);
    if (!*mt) return kErrNoSuchVolume;
    reader->emplace(mt->get(), detail);
    return (*reader)->find(item.row) ? 0 : kErrFileNotFound;
}

// The row number of a path of the volume, 0 when none.
int64_t rowOfPath(VXSQL* q, const std::string& rel) {
    sqlite3_bind_text(q->stmt, 1, rel.data(), static_cast<int>(rel.size()), SQLITE_STATIC);
    int64_t row = vxStepSQL(q) == 1 ? q->i64(0) : 0;
    sqlite3_reset(q->stmt);
    return row;
}

}  // namespace

uint32_t detailOf(const HTTPREQ* req) { return pls2u(req->params, "d"); }

void putListEnd(VXPKT* mp) { mpPutStrFmt(mp, "],\"t\":%Ld}", static_cast<int64_t>(std::time(nullptr))); }

int jfi(HTTPREQ* req) {
    const char* list = plGetVal(req->params, "f");
    if (!list) return replyError(req, kErrIncompleteRequest);
    uint32_t detail = detailOf(req);
    VXPKT* mp = req->mp;
    mpPutStr(mp, "{\"s\":0,\"f\":[");
    bool first = true;
    forEachListedId(list, [&](const std::string& id) {
        size_t mark = mp->size();
        if (!first) mpPutUChar(mp, ',');
        if (putItemRecordOfId(mp, id.c_str(), detail))
            first = false;
        else
            mp->data.resize(mark);
    });
    putListEnd(mp);
    mpPutUChar(mp, '\n');
    return 0;
}

bool putItemRecordOfId(VXPKT* mp, const char* id, uint32_t detail) {
    VXMountRef mt;
    std::optional<RowReader> q;
    if (findItemRow(id, detail, &mt, &q)) return false;
    putFIItem(mp, q->row(), detail, mt.get());
    return true;
}

void dojfi(HTTPREQ* req, const char* id) {
    VXMountRef mt;
    std::optional<RowReader> q;
    uint32_t detail = detailOf(req);
    if (int rc = findItemRow(id, detail, &mt, &q)) {
        jerr(req, rc);
        return;
    }
    mpPutStr(req->mp, "{\"s\":0,\"f\":[");
    putFIItem(req->mp, q->row(), detail, mt.get());
    putListEnd(req->mp);
}

int jdi(HTTPREQ* req) {
    const char* id = plGetVal(req->params, "f");
    if (!id || !looksLikeFileId(id)) return replyError(req, kErrIncompleteRequest);
    VXMountRef mt;
    std::string path;
    {
        std::optional<RowReader> item;
        if (int rc = findItemRow(id, 1, &mt, &item)) return replyError(req, rc);
        path = item->row().text(kFiF);
    }
    VXSQL q;
    if (vxBeginSQL(&q, mt->db, "select i from fi where f=?1;")) return replyError(req, kErrOperationFailed);
    int64_t root = mt->rootId ? mt->rootId.load() : rowOfPath(&q, "");
    VXPKT* mp = req->mp;
    mpPutStrFmt(mp, "{\"s\":0,\"p\":[{\"p\":\"\",\"i\":\".d%xx%Lx\"", mt->vol, root);
    const char* name = plGetVal(&mt->params, "vname");
    if (name && *name) mpPutStrFmt(mp, ",\"m\":%J", name);
    mpPutUChar(mp, '}');
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (int64_t row = rowOfPath(&q, prefix))
            mpPutStrFmt(mp, ",{\"p\":%J,\"i\":\".d%xx%Lx\"}", prefix.c_str(), mt->vol, row);
    }
    mpPutStr(mp, "]}\n");
    return 0;
}

int jrfi(HTTPREQ* req) {
    const char* v = plGetVal(req->params, "v");
    const char* f = plGetVal(req->params, "f");
    if (!v || !f) return replyError(req, kErrIncompleteRequest);
    VXMountRef mt = findVXMount(pls2u(req->params, "v"));
    if (!mt) return replyError(req, kErrNoSuchVolume);
    VXSQL q;
    int64_t row = 0;
    if (vxBeginSQL(&q, mt->db, "select i from fi where f=?1;") == 0) row = rowOfPath(&q, normalizePath(f));
    if (!row) return replyError(req, kErrFileNotFound);
    mpPutStrFmt(req->mp, "{\"s\":0,\"f\":\".f%xx%Lx\"}\n", mt->vol, row);
    return 0;
}

int jor(HTTPREQ* req) {
    const char* list = plGetVal(req->params, "f");
    if (!list) return replyError(req, kErrIncompleteRequest);
    // Read wide, so that a value past 32 bits is no orientation either.
    uint64_t o = pls2Lu(req->params, "o");
    if (o > 3) o = 0;
    const int64_t bits = static_cast<int64_t>(o) << kOrientationShift;
    bool changed = false;
    forEachListedId(list, [&](const std::string& id) {
        ItemId item;
        if (!looksLikeFileId(id.c_str(), false) || !parseItemId(id, &item)) return;
        VXMountRef mt = findVXMount(item.vol);
        if (!mt) return;
        // One statement changes only the orientation bits: flags the indexer
        // sets meanwhile are kept, where a read and a later write of the
        // whole word would put the old ones back.
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "update fi set j=(j&%Ld)|%Ld where i=%Ld returning i;", ~kOrientationBits, bits,
                       item.row) ||
            vxStepSQL(&q) != 1)
            return;
        vxStepSQL(&q);
        doUpdateMaster("update fi set j=(j&%Ld)|%Ld where i=%Ld and v=%u;", ~kOrientationBits, bits, item.row,
                       mt->vol);
        changed = true;
    });
    // The picture views rebuild their table at the next request.
    if (changed) phImageMod(static_cast<uint32_t>(std::time(nullptr)));
    return replyError(req, 0);
}
