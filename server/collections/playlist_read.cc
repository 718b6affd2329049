// The commands that read playlists: jpq (the playlists) and jpg (one list).
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "command.h"
#include "errors.h"
#include "playlist_commands.h"
#include "playlist_internal.h"
#include "playlist_list.h"
#include "playlist_record.h"
#include "sql.h"

namespace {

// The kind filter of jpq: "k" as its first letter, "m" for any other.
std::string kindFilter(const char* k) {
    // With no "k" there is no condition and every kind is listed. Otherwise the text ends in "and
    // " so that `rows` completes it.
    if (!k) return "";
    char c = k[0] && std::string_view("pstw").find(k[0]) != std::string_view::npos ? k[0] : 'm';
    return vx::format("k='%c' and ", c);
}

}  // namespace

int listPlaylists(HTTPREQ* req, const std::string& rows) {
    uint32_t detail = pls2u(req->params, "d");
    std::string filter = kindFilter(plGetVal(req->params, "k"));
    bool limited = plGetVal(req->params, "l") != nullptr;
    uint32_t limit = pls2u(req->params, "l"), offset = pls2u(req->params, "o");
    // "l=10&o=20" gives " limit 10 offset 20". "o=5" alone gives " limit -1 offset 5", which
    // leaves the row count unbounded. With neither, all rows are listed.
    std::string window = limited  ? vx::format(" limit %u offset %u", limit, offset)
                         : offset ? vx::format(" limit -1 offset %u", offset)
                                  : "";
    VXPKT* mp = req->mp;
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    int64_t total = 0;
    // The total is counted only for the first page of a limited listing, under the same hold as
    // the select. A failed count leaves "c" out.
    bool counted = limited && offset == 0 &&
                   doSqlCount(vxDB, &total, "select count(*) from pls where %s%s;", filter.c_str(), rows.c_str()) == 0;
    mpPutStr(mp, "{\"s\":0,\"l\":[");
    VXSQL q;
    if (vxBeginSQL(&q, vxDB, "select * from pls where %s%s order by i%s;", filter.c_str(), rows.c_str(),
                   window.c_str()) == 0) {
        // `first` is cleared after each record, so commas go only between records.
        for (bool first = true; vxStepSQL(&q) == 1; first = false) {
            if (!first) mpPutUChar(mp, ',');
            putPLItemEx(0, mp, q, detail);
        }
    }
    mpPutUChar(mp, ']');
    if (counted) mpPutStrFmt(mp, ",\"c\":%Ld", total);
    mpPutStr(mp, "}\n");
    return 0;
}

// Shares and the cart are left out.
int jpq(HTTPREQ* req) { return listPlaylists(req, vx::format("n!='%Q' and t is null", shopping_cart_ps)); }

void dopls(HTTPREQ* req, int64_t id) {
    if (id <= 0) {
        jerr(req, kErrListNotFound);
        return;
    }
    uint64_t size = pls2u(req->params, "pp");
    // Page 0 or an absent "p" is read as page 1.
    uint64_t page = std::max<uint64_t>(1, pls2u(req->params, "p"));
    uint32_t detail = pls2u(req->params, "d");
    std::string list;
    {
        std::lock_guard<std::recursive_mutex> l(vxDBMutex);
        std::string sql = vx::format("select l from pls where i=%Ld;", id);
        doSqlScanf(vxDB, sql.c_str(), "s", &list);
    }
    std::vector<std::string_view> entries = listEntries(list);
    // With pp=10 and 25 entries, p=3 lists 20 to 24, and p=4 clamps both bounds to 25, giving an
    // empty array.
    size_t first = size ? static_cast<size_t>(std::min<uint64_t>((page - 1) * size, entries.size())) : 0;
    size_t end = size ? static_cast<size_t>(std::min<uint64_t>(page * size, entries.size())) : entries.size();
    VXPKT* mp = req->mp;
    mpPutStr(mp, "{\"s\":0,\"l\":[");
    // Marking this playlist makes an entry that leads back to it be written without its "f". The
    // shared count puts commas only between entries that were written.
    PlaylistBeingWritten self(id);
    int count = 0;
    for (size_t k = first; k < end; ++k) putFIItemEx(1, 0, mp, entries[k], detail, &count);
    mpPutStr(mp, "]}");
}

int jpg(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    dopls(req, playlistIdOf(req));
    // dopls leaves off the newline, so jpg adds it.
    mpPutUChar(req->mp, '\n');
    return 0;
}
