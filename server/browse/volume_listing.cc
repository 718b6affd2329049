// jlv: every row of a volume in the table's order, a page at a time,
// optionally of one class.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>

#include "browse_commands.h"
#include "browse_internal.h"
#include "errors.h"
#include "item_record.h"
#include "log.h"
#include "sql.h"

namespace {

std::function<void()> busyWait;

void waitWhileBusy() {
    if (busyWait) busyWait();
    else std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

void setListingBusyWait(std::function<void()> wait) { busyWait = std::move(wait); }

int jlv(HTTPREQ* req) {
    if (!hasParams(req)) return replyError(req, kErrIncompleteRequest);
    uint32_t v = pls2u(req->params, "v");
    if (!v) return replyError(req, kErrMissingVolumeId);
    VXMountRef mt = findVXMount(v);
    if (!mt) return replyError(req, kErrNoSuchVolume);
    uint64_t pageSize = pls2u(req->params, "pp");
    uint64_t page = pls2u(req->params, "p");
    const char* kind = plGetVal(req->params, "c");
    // The class is bound: any first character, a quote included, is just a
    // class with no rows.
    const char* where = kind && *kind ? " where c=?1" : "";
    auto bindKind = [&](VXSQL& q) {
        if (*where) sqlite3_bind_text(q.stmt, 1, kind, 1, SQLITE_STATIC);
    };

    uint64_t pages = 1;
    if (pageSize) {
        VXSQL count;
        int64_t rows = 0;
        if (vxBeginSQL(&count, mt->db, "select count(*) from fi%s;", where) == 0) {
            bindKind(count);
            if (vxStepSQL(&count) == 1) rows = count.i64(0);
        }
        pages = (static_cast<uint64_t>(rows) + pageSize - 1) / pageSize;
    }
    std::string limit;
    if (pageSize) limit = vx::format(" limit %Lu", pageSize);
    // SQLite reads a number past the signed 64-bit range as a real, which
    // it refuses as an offset; any offset that large is past the end anyway.
    if (pageSize && page) limit += vx::format(" offset %Lu", std::min<uint64_t>(page * pageSize, INT64_MAX));

    VXPKT* mp = req->mp;
    mpPutStr(mp, "{\"s\":0,\"f\":[");
    uint32_t written = 0;
    VXSQL q;
    uint32_t detail = detailOf(req);
    if (vxBeginSQL(&q, mt->db, "select %s from fi%s%s;", fiColumns(detail), where, limit.c_str()) == 0) {
        bindKind(q);
        ItemRecordWriter writer(mt.get());
        for (;;) {
            int rc = sqlite3_step(q.stmt);
            if (rc == SQLITE_ROW) {
                if (written++) mpPutUChar(mp, ',');
                writer.put(mp, q, detail);
                continue;
            }
            if (rc == SQLITE_DONE) break;
            // Another connection writes: wait and step again, unless the
            // server or the volume is going away.
            if (rc == SQLITE_BUSY && !vxServiceStopping() && !mt->shutdown) {
                waitWhileBusy();
                continue;
            }
            tlog("debug: misused sql");
            break;
        }
    }
    mpPutStrFmt(mp, "],\"p\":\"%Lu\",\"c\":%u,\"t\":%Ld}\n", pages, written, static_cast<int64_t>(std::time(nullptr)));
    return 0;
}
