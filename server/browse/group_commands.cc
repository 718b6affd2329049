// jtg: a selection grouped by year, month or day of a time column, with the
// first members of each group; jag: grouped by an expression.
//
// The time column and the expression are limited to a column of fi or one
// of the server's functions on one (validGroupExpression); filters run under
// ClientSQL's read-only authorizer like every client condition.
#include <sqlite3.h>

#include <cstring>

#include "browse_internal.h"
#include "client_sql.h"
#include "errors.h"
#include "selection.h"
#include "tmp_tables.h"
#include "view_text.h"

namespace {

constexpr size_t kMaxMemberLength = 127;
constexpr int kOrientationShift = 21;

ClientSqlRules readingOnly(uint32_t handle) {
    ClientSqlRules r;
    r.readable = {selectionTable(handle)};
    return r;
}

int periodLength(const char* g) {
    if (g && std::strcmp(g, "y") == 0) return 4;
    if (g && std::strcmp(g, "m") == 0) return 7;
    return 10;
}

// The first `most` members of a group: "<vol>x<row>x<flags>" joined by ",".
void putMembers(std::string& out, std::string_view members, uint32_t most) {
    out += ",\"l\":[";
    uint32_t n = 0;
    VideoElement e;
    forEachListPiece(members, ',', kMaxMemberLength, [&](std::string_view piece) {
        if (n >= most || !parseVideoElement(piece, 1, &e) || !e.ext.empty()) return;
        if (n++) out += ',';
        out += "{\"i\":\"";
        out += fileItemId(e.vol, e.row);
        out += "\",\"o\":";
        out += std::to_string((static_cast<int64_t>(e.values[0]) >> kOrientationShift) & 3);
        out += '}';
    });
    out += ']';
}

}  // namespace

int jtg(HTTPREQ* req) {
    uint32_t handle = pls2u(req->params, "h");
    if (!handle) return replyError(req, kErrIncompleteRequest);
    if (!hasVXCache(handle)) return replyError(req, kErrCacheNotFound);
    const char* column = plGetVal(req->params, "f");
    if (!column) column = "m";
    std::string where;
    if (!validGroupExpression(column) || !clientFilter(req, false, &where)) return replyError(req, kErrBadSearchSyntax);
    int n = periodLength(plGetVal(req->params, "g"));
    uint32_t most = pls2u(req->params, "t");
    ClientSQL q(vxTMPDB, readingOnly(handle));
    if (q.begin("select count(*),substr(date(%s,'unixepoch'),1,%d) as z,group_concat(v||'x'||i||'x'||j) from %s%s"
                " group by substr(date(%s,'unixepoch'),1,%d) order by z %s;",
                column, n, selectionTable(handle).c_str(), where.c_str(), column, n, descendingUnless(req)) != 0)
        return replyError(req, kErrBadSearchSyntax);
    std::string& out = req->mp->data;
    out += "{\"s\":0,\"l\":[";
    bool first = true;
    while (q.step() == 1) {
        const VXSQL& row = q.row();
        if (row.isNull(1)) continue;  // no usable time
        if (!first) out += ',';
        first = false;
        out += "{\"g\":";
        vx::appendJsonString(out, row.text(1));
        out += ",\"c\":";
        out += std::to_string(row.i64(0));
        if (most) putMembers(out, std::string_view(row.text(2), static_cast<size_t>(row.bytes(2))), most);
        out += '}';
    }
    mpPutStrFmt(req->mp, "],\"t\":%Ld}\n", nowSeconds64());
    return 0;
}

int jag(HTTPREQ* req) {
    uint32_t handle = pls2u(req->params, "h");
    if (!handle) return replyError(req, kErrIncompleteRequest);
    if (!hasVXCache(handle)) return replyError(req, kErrCacheNotFound);
    const char* expr = plGetVal(req->params, "f");
    if (!expr) expr = "f1(f)";
    if (!validGroupExpression(expr)) return replyError(req, kErrBadSearchSyntax);
    ClientSQL q(vxTMPDB, readingOnly(handle));
    if (q.begin("select count(*),%s from %s group by %s order by %s %s;", expr, selectionTable(handle).c_str(), expr,
                expr, descendingUnless(req)) != 0)
        return replyError(req, kErrBadSearchSyntax);
    std::string& out = req->mp->data;
    out += "{\"s\":0,\"l\":[";
    bool first = true;
    while (q.step() == 1) {
        const VXSQL& row = q.row();
        if (row.isNull(1)) continue;
        if (!first) out += ',';
        first = false;
        out += "{\"g\":";
        // Numbers (a size, a time) stay numbers; anything else is text.
        if (sqlite3_column_type(row.stmt, 1) == SQLITE_INTEGER) out += std::to_string(row.i64(1));
        else vx::appendJsonString(out, std::string_view(row.text(1), static_cast<size_t>(row.bytes(1))));
        out += ",\"c\":";
        out += std::to_string(row.i64(0));
        out += '}';
    }
    mpPutStrFmt(req->mp, "],\"t\":%Ld}\n", nowSeconds64());
    return 0;
}
