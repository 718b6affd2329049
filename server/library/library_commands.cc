/*
 * Handles three library commands, published through libraryCommands, and the exclusion-list
 * editing behind one of them. jgl lists or edits the "gl.x" configuration entry, a '|'-joined list
 * that eachEntry splits. Edits pass through changeExcludeList and, when something changed, are
 * stored and then applied through updateSpaceFromList. jki deletes a file's derived files after
 * checking its fi row in the volume's database. jlg writes the sm table of vxDB as JSON,
 * optionally filtered and paged.
 */
#include "library_commands.h"

#include <cstdlib>
#include <mutex>
#include <string_view>

#include "cfg.h"
#include "errors.h"
#include "exclude_list.h"
#include "item_id.h"
#include "mount.h"
#include "sql.h"
#include "strlist.h"
#include "tfiles.h"

namespace {

constexpr const char* kExcludeKey = "gl.x";
// Entries longer than this are skipped both when listing and when changing the list.
constexpr size_t kMaxEntry = 255;

template <typename Fn>
void eachEntry(std::string_view list, Fn fn) {
    while (!list.empty()) {
        size_t bar = list.find('|');
        std::string_view e = list.substr(0, bar);
        // Empty pieces are skipped, so "a||b|" yields a and b.
        if (!e.empty() && e.size() <= kMaxEntry) fn(e);
        if (bar == std::string_view::npos) break;
        list.remove_prefix(bar + 1);
    }
}

int jgl(HTTPREQ* req) {
    const char* n = plGetVal(req->params, "n");
    // Only this one key is accepted; any other n, or none, is an incomplete request.
    if (!n || std::string_view(n) != kExcludeKey) return replyError(req, kErrIncompleteRequest);
    const char* c = plGetVal(req->params, "c");
    std::string c1 = c ? c : "";
    if (c1 == "l") {
        std::string list = getVXCfg(kExcludeKey, "");
        mpPutStr(req->mp, "{\"s\":0,\"l\":[");
        const char* sep = "";
        eachEntry(list, [&](std::string_view e) {
            mpPutStrFmt(req->mp, "%s%J", sep, std::string(e).c_str());
            sep = ",";
        });
        mpPutStr(req->mp, "]}\n");
        return 0;
    }
    if (c1 != "m") return replyError(req, kErrInvalidOperation);
    // Read, change and store in one hold: two changes never lose each other's entries.
    static std::mutex changeMutex;
    std::lock_guard<std::mutex> l(changeMutex);
    std::string list = getVXCfg(kExcludeKey, "");
    // The raw r and a parameters are passed on; either may be null.
    int changes = changeExcludeList(&list, plGetVal(req->params, "r"), plGetVal(req->params, "a"));
    if (changes) {
        // When storing fails, the changed list is neither applied nor reported.
        if (setVXCfg(kExcludeKey, list.c_str()) != 0) return replyError(req, kErrOperationFailed);
        updateSpaceFromList(list);
    }
    mpPutStrFmt(req->mp, "{\"s\":0,\"m\":%d}\n", changes);
    return 0;
}

int jki(HTTPREQ* req) {
    const char* f = plGetVal(req->params, "f");
    ItemId id;
    if (!f || !parseItemId(f, &id) || id.kind != 'f') return replyError(req, kErrItemNotFound);
    VXMountRef mt = findVXMount(id.vol);
    if (!mt) return replyError(req, kErrItemNotFound);
    int64_t rows = 0;
    // A row whose c is 'd' counts as absent, so such an item answers item-not-found.
    if (doSqlCount(mt->db, &rows, "select count(*) from fi where i=%Ld and c<>'d';", id.row) != 0 || rows == 0)
        return replyError(req, kErrItemNotFound);
    deleteTFiles(mt.get(), id.row);
    // Code 0 goes out through the same reply path as the errors.
    return replyError(req, 0);
}

// An unsigned number, or absent (0); false for anything else.
bool parseUnsigned(const char* text, uint32_t* out) {
    *out = 0;
    // Absent and empty text both give 0 and succeed; jlg tells absence apart by the raw pointer,
    // as it does for l.
    if (!text || !*text) return true;
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 10);
    // strtoul would accept a leading '-' and negate it, so that is refused here; trailing text
    // such as "10x" is refused too.
    if (*end || text[0] == '-' || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

int jlg(HTTPREQ* req) {
    uint32_t since = 0, limit = 0, offset = 0;
    const char* l = plGetVal(req->params, "l");
    if (!parseUnsigned(plGetVal(req->params, "s"), &since) || !parseUnsigned(l, &limit) ||
        !parseUnsigned(plGetVal(req->params, "o"), &offset))
        return replyError(req, kErrIncompleteRequest);
    // When since is set, only rows with c above it are listed; 0 means no filter.
    std::string where = since ? vx::format(" where c>%u", since) : "";
    // Paging applies whenever l is present; an empty l gives limit 0 and so an empty page.
    std::string page = l ? vx::format(" limit %u offset %u", limit, offset) : "";
    // vxDBMutex is held for the whole reply, so the page and the total come from the same table
    // state.
    std::lock_guard<std::recursive_mutex> lk(vxDBMutex);
    mpPutStr(req->mp, "{\"s\":0,\"l\":[");
    VXSQL q;
    const char* sep = "";
    if (vxBeginSQL(&q, vxDB, "select i,c,m from sm%s order by i%s;", where.c_str(), page.c_str()) == 0)
        while (vxStepSQL(&q) == 1) {
            mpPutStrFmt(req->mp, "%s{\"i\":%Ld,\"c\":%Ld,\"m\":%J}", sep, q.i64(0), q.i64(1), q.text(2));
            sep = ",";
        }
    mpPutStr(req->mp, "]");
    // The total is sent only on the first page of a paged request, counted with the same filter.
    if (l && offset == 0) {
        int64_t total = 0;
        doSqlCount(vxDB, &total, "select count(*) from sm%s;", where.c_str());
        mpPutStrFmt(req->mp, ",\"c\":%Ld", total);
    }
    mpPutStrFmt(req->mp, ",\"t\":%Ld}\n", static_cast<int64_t>(req->time));
    return 0;
}

}  // namespace

int changeExcludeList(std::string* list, const char* remove, const char* add) {
    int changes = 0;
    if (remove && *remove && !list->empty())
        eachEntry(remove, [&](std::string_view e) {
            // The list is checked again before each removal; trimStrList's count of removals is
            // added to changes.
            if (!list->empty()) changes += trimStrList(e, list, "|");
        });
    if (add)
        eachEntry(add, [&](std::string_view e) {
            // addStrList reports whether it appended, so an entry already present adds nothing.
            if (addStrList(list, e, "|")) ++changes;
        });
    return changes;
}

const std::vector<CommandImpl>& libraryCommands() {
    static const std::vector<CommandImpl> table = {{"jgl", jgl}, {"jki", jki}, {"jlg", jlg}};
    return table;
}
