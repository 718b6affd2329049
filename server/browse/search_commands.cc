// jsi: a search over the combined file table, kept as t<handle> when the
// client pages it; jmr: pages of a selection, filtered.
//
// Every client condition runs under ClientSQL's read-only authorizer.
#include <mutex>

#include "browse_internal.h"
#include "client_sql.h"
#include "errors.h"
#include "selection.h"
#include "tmp_tables.h"

namespace {

// Rules for statements over a kept selection: the only table listed as readable is the selection's
// own t<handle>.
ClientSqlRules readingOnly(uint32_t handle) {
    ClientSqlRules r;
    r.readable = {selectionTable(handle)};
    return r;
}

}  // namespace

int jsi(HTTPREQ* req) {
    const char* spec = plGetVal(req->params, "s");
    if (!validSearchSpec(spec)) return replyError(req, kErrIncompleteRequest);
    uint32_t ttl = pls2u(req->params, "c");
    uint32_t most = pls2u(req->params, "m");
    uint32_t detail = detailOf(req);
    // The handle names the table, and the time to live "c" bounds how long it lasts; 0 means no
    // table could be had, so nothing is created.
    uint32_t handle = allocTmpTable("t", ttl);
    if (!handle) return replyError(req, kErrOperationFailed);
    std::string table = selectionTable(handle);
    {
        ClientSqlRules rules;
        rules.readable = {"fi"};
        rules.createdTable = table;
        // The creation reads the combined table fi, so it holds combinedVolMutex. The client's
        // spec becomes the where clause, under rules that list fi as readable and this one table
        // as the one it may create.
        std::lock_guard<std::recursive_mutex> l(combinedVolMutex);
        ClientSQL create(vxTMPDB, rules);
        int rc = create.begin("create temp table %s as select * from fi where %s;", table.c_str(), spec);
        if (rc == 0) rc = create.step() < 0 ? -1 : 0;
        // On a failed prepare or step the handle is released before replying, so a refused search
        // leaves no table behind.
        if (rc != 0) {
            deallocTmpTable(handle);
            return replyError(req, kErrBadSearchSyntax);
        }
    }
    int64_t total = 0;
    // If the count fails, total stays 0, and the table is then released below even when rows
    // remain.
    doSqlCount(vxTMPDB, &total, "select count(*) from %s;", table.c_str());

    VXPKT* mp = req->mp;
    mpPutStr(mp, "{\"s\":0,\"f\":[");
    int64_t written = 0;
    // Without a time to live every row is written; with one, at most "m".
    if (!ttl || most) {
        VXSQL q;
        if (vxBeginSQL(&q, vxTMPDB, "select * from %s;", table.c_str()) == 0) {
            SelectionWriter writer;
            // With a time to live and "m" of 0 the loop never runs: the reply lists no rows, only
            // the handle and count for later paging.
            while ((!ttl || written < most) && vxStepSQL(&q) == 1) {
                if (written++) mpPutUChar(mp, ',');
                writer.putRecord(mp, q, detail);
            }
        }
    }
    mpPutStrFmt(mp, "],\"t\":%Ld", nowSeconds64());
    // The table is kept only when a client may page it and rows remain. With ttl 60, "m" 2 and 5
    // rows, 2 are written and "h" and "c":5 follow; with no ttl, or with every row written, the
    // table is released at once.
    if (ttl && written < total) {
        mpPutStrFmt(mp, ",\"h\":%u,\"c\":%Ld", handle, total);
    } else {
        deallocTmpTable(handle);
    }
    mpPutStr(mp, "}\n");
    return 0;
}

int jmr(HTTPREQ* req) {
    uint32_t handle = pls2u(req->params, "h");
    if (!handle) return replyError(req, kErrIncompleteRequest);
    if (!hasVXCache(handle)) return replyError(req, kErrCacheNotFound);
    std::string where;
    // A refused filter is an error, not a page of every row.
    if (!clientFilter(req, true, &where)) return replyError(req, kErrBadSearchSyntax);
    std::string table = selectionTable(handle);
    uint32_t limit = pls2u(req->params, "l");
    uint32_t offset = pls2u(req->params, "o");
    std::string page;
    bool counted = false;
    int64_t total = 0;
    // The total is counted only for a first page (a limit and no offset) and after the filter, so
    // "c" counts the rows the filter keeps; later pages reply without "c".
    if (limit && !offset) {
        ClientSQL count(vxTMPDB, readingOnly(handle));
        if (count.begin("select count(*) from %s%s;", table.c_str(), where.c_str()) != 0 || count.step() != 1)
            return replyError(req, kErrBadSearchSyntax);
        total = count.row().i64(0);
        counted = true;
        page = vx::format(" limit %u", limit);
    } else if (limit) {
        page = vx::format(" limit %u offset %u", limit, offset);
    }
    ClientSQL q(vxTMPDB, readingOnly(handle));
    if (q.begin("select * from %s%s%s;", table.c_str(), where.c_str(), page.c_str()) != 0)
        return replyError(req, kErrBadSearchSyntax);
    VXPKT* mp = req->mp;
    uint32_t detail = detailOf(req);
    mpPutStr(mp, "{\"s\":0,\"f\":[");
    SelectionWriter writer;
    int written = 0;
    while (q.step() == 1) {
        if (written++) mpPutUChar(mp, ',');
        writer.putRecord(mp, q.row(), detail);
    }
    if (counted) mpPutStrFmt(mp, "],\"c\":%Ld,\"t\":%Ld}\n", total, nowSeconds64());
    else mpPutStrFmt(mp, "],\"t\":%Ld}\n", nowSeconds64());
    return 0;
}
