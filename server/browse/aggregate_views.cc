// jaa and jaap: the music and video views of a selection, each one grouping
// statement over t<handle>, written at once or kept as a table of its own
// to be paged.
#include <cstring>

#include "browse_internal.h"
#include "errors.h"
#include "album_rows.h"
#include "library_state.h"
#include "selection.h"
#include "sql.h"
#include "tmp_tables.h"
#include "view_rows.h"

namespace {

// jaa refuses view numbers from 16 up as incomplete and 11 to 15 as not supported.
constexpr uint32_t kViewCount = 11;     // views 0..10 have statements
constexpr uint32_t kViewRangeEnd = 16;  // 11..15 are known numbers without one

// Each statement takes the source handle, then (view 5) the artist, then the
// order word.
struct View {
    // Name prefix of the temp table that jaa keeps and jaap pages; views that share a statement
    // also share a prefix.
    const char* prefix;
    // Null where selectOf supplies the statement instead of this table.
    const char* select;
};

// Used for views 7 and 8 when no mounted index records album artists.
const char* const kAlbumsByDiscArtist =
    "select p3,v,pi,p4,group_concat(p2,';') as z,sum(x),y,pd from (select p3,v,pi,p2,p4,count(i) as x,pd,dn(f) as y"
    " from t%u where c='a' group by v,y,pd,p3,p2 order by p3) group by v,pd,lower(p3),y order by ao(sn(z))%s";
// The same grouped by album artist, for libraries whose index records them.
const char* const kAlbumsByDiscAlbumArtist =
    "select p3,v,pi,p4,group_concat(pc,';') as z,sum(x),y,pd from (select p3,v,pi,pc,p4,count(i) as x,pd,dn(f) as y"
    " from t%u where c='a' group by v,y,pd,p3,pc order by p3) group by v,pd,lower(p3),y order by ao(sn(z))%s";

// Indexed by view number. Each select has %u for the table t<handle> and a trailing %s for the
// order word; view 5 also has a %Q for the artist, inside quotes.
const View kViews[kViewCount] = {
    {"a0t",
     "select p2,count(p3),sum(x),v,pi from (select p2,p3,count(p2) as x,v,pi from t%u where c='a' and sa(p2)=1"
     " group by upper(p2),p3 order by upper(p2)) group by p2 order by ao(sn(p2))%s"},
    {"a1t",
     "select p3,v,pi,p4,group_concat(p2,';') as z,sum(x),y from (select p3,v,pi,p2,p4,count(i) as x,dn(f) as y"
     " from t%u where c='a' group by v,y,pd,p3,p2 order by ao(p3)) group by v,lower(p3),y order by ao(p3)%s"},
    {"a1t", nullptr},  // as view 1
    {"a3t",
     "select a,group_concat(v||'x'||i||'x'||p1||'x'||s||'x'||e) from (select * from t%u order by v,a,f)"
     " where c='v' and ((j&524288)=0) and a not null group by v,a order by ao(a)%s"},
    {"a3t",
     "select a,group_concat(v||'x'||i||'x'||p1||'x'||s||'x'||e) from (select * from t%u order by v,a,f)"
     " where c='v' and ((j&524288)=0) and a not null group by v,a order by m%s"},
    {"a5t",
     "select p3,count(i),p4,v,pi,p7,dn(f) as y,pd from t%u where p2='%Q' group by y,pd,p3 order by ao(p3)%s"},
    {"a6t",
     "select a,group_concat(v||'x'||i||'x'||p1||'x'||m||'x'||s||'x'||pl||'x'||e),dn(f),v from"
     " (select * from t%u order by v,a,f) where c='v' and ((j&524288)=0) and a not null group by v,dn(f),a"
     " order by m%s"},
    {"a7t", nullptr},  // by disc: artist or album artist
    {"a7t", nullptr},  // as view 7
    {"a9t",
     "select a,group_concat(v||'x'||i||'x'||p1||'x'||m||'x'||s||'x'||pl||'x'||e),dn(f),v from"
     " (select * from t%u order by v,a,f) where c='v' and ((j&524288)=0) and a not null group by v,dn(f),a"
     " order by ao(sn(a))%s"},
    {"a10t",
     "select p7,count(p3),sum(x),v,pi from (select p7,p3,count(p7) as x,v,pi from t%u where c='a' and sa(p7)=1"
     " group by upper(p7),p3 order by upper(p7)) group by upper(p7) order by ao(sn(p7))%s"},
};

// Whether the audio index of the mounted volumes records album artists.
bool indexRecordsAlbumArtists() {
    // True as soon as one mounted volume reports a positive value; an empty mount list gives
    // false.
    for (const VXMountRef& mt : allVXMounts())
        if (currentAAV(mt.get()) > 0) return true;
    return false;
}

const char* selectOf(uint32_t view) {
    if (view == 2) return kViews[1].select;
    // The statement is picked on every call, so a change in the mounted volumes switches it.
    if (view == 7 || view == 8) return indexRecordsAlbumArtists() ? kAlbumsByDiscAlbumArtist : kAlbumsByDiscArtist;
    return kViews[view].select;
}

// The view's statement over selection `handle`, after `head` (server text).
std::string viewStatement(uint32_t view, uint32_t handle, const char* artist, const char* order) {
    const char* select = selectOf(view);
    // View 5's statement has three conversions and the others two, so the arguments follow the
    // statement's order: handle, artist, order.
    return view == 5 ? vx::format(select, handle, artist, order) : vx::format(select, handle, order);
}

void putRows(VXPKT* mp, VXSQL* q, uint32_t view) {
    SelectionWriter art;
    int count = 0;
    mpPutStr(mp, "{\"s\":0,\"l\":[");
    while (vxStepSQL(q) == 1) count = putJAAItem(mp, *q, static_cast<int>(view), count, &art);
    // The list closes with the server time in seconds.
    mpPutStrFmt(mp, "],\"t\":%Ld}\n", nowSeconds64());
}

}  // namespace

int jaa(HTTPREQ* req) {
    uint32_t handle = pls2u(req->params, "h");
    uint32_t view = pls2u(req->params, "a");
    const char* artist = plGetVal(req->params, "n");
    // A missing handle, a view number out of range, or view 5 without an artist is an incomplete
    // request.
    if (!handle || view >= kViewRangeEnd || (view == 5 && !artist)) return replyError(req, kErrIncompleteRequest);
    if (view >= kViewCount) return replyError(req, kErrNotSupported);
    if (!hasVXCache(handle)) return replyError(req, kErrCacheNotFound);
    std::string select = viewStatement(view, handle, artist, ascendingUnless(req));

    // A nonzero p keeps the result as a table for jaap to page; zero writes the rows at once.
    uint32_t keep = pls2u(req->params, "p");
    if (!keep) {
        VXSQL q;
        // A statement that fails to start is reported as bad search syntax.
        if (vxBeginSQL(&q, vxTMPDB, "%s;", select.c_str()) != 0) return replyError(req, kErrBadSearchSyntax);
        putRows(req->mp, &q, view);
        return 0;
    }
    const char* prefix = kViews[view].prefix;
    // The number returned here names the kept table; zero means none could be given.
    uint32_t kept = allocTmpTable(prefix, keep);
    if (!kept) return replyError(req, kErrOperationFailed);
    if (doSqlExec(vxTMPDB, "create temp table %s%u as %s;", prefix, kept, select.c_str()) != 0) {
        deallocTmpTable(kept);
        return replyError(req, kErrOperationFailed);
    }
    int64_t rows = 0;
    doSqlCount(vxTMPDB, &rows, "select count(*) from %s%u;", prefix, kept);
    // An empty result frees the table at once, and the reply carries handle 0 and count 0.
    if (rows <= 0) {
        deallocTmpTable(kept);
        kept = 0;
        rows = 0;
    }
    mpPutStrFmt(req->mp, "{\"s\":0,\"t\":%Ld,\"h\":%u,\"c\":%Ld}\n", nowSeconds64(), kept, rows);
    return 0;
}

int jaap(HTTPREQ* req) {
    uint32_t handle = pls2u(req->params, "h");
    const char* a = plGetVal(req->params, "a");
    uint32_t view = pls2u(req->params, "a");
    if (!handle || !a || view >= kViewCount) return replyError(req, kErrIncompleteRequest);
    if (!hasVXCache(handle)) return replyError(req, kErrCacheNotFound);
    uint32_t limit = pls2u(req->params, "l");
    // An l of 0 reads every row; otherwise o is the offset of the page.
    std::string page = limit ? vx::format(" limit %u offset %u", limit, pls2u(req->params, "o")) : "";
    VXSQL q;
    // The table read is the prefix plus h, so h here is the number jaa returned for a kept table.
    if (vxBeginSQL(&q, vxTMPDB, "select * from %s%u%s;", kViews[view].prefix, handle, page.c_str()) != 0)
        return replyError(req, kErrCacheNotFound);
    putRows(req->mp, &q, view);
    return 0;
}
