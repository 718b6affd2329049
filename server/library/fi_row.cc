#include "fi_row.h"

#include <mutex>
#include <sqlite3.h>

#include "label_lines.h"
#include "log.h"
#include "mount.h"
#include "sql.h"

namespace {

// "insert into fi (cols) values (?1,...)": only the columns that are set,
// each bound in the order bindRow binds them.
std::string insertSql(const FiRow& r, bool withNumber, bool returning) {
    std::string cols = "v,f,e,s,m,b,c,j", vals;
    if (withNumber) cols.insert(0, "i,");
    if (r.a) cols += ",a";
    for (int k = 0; k < 25; ++k)
        if (r.p[k]) (cols += ',') += propColumnName(k);
    int n = 1;
    for (char ch : cols)
        if (ch == ',') ++n;
    for (int k = 1; k <= n; ++k) vals += (k > 1 ? ",?" : "?") + std::to_string(k);
    return "insert into fi (" + cols + ") values (" + vals + ")" + (returning ? " returning i;" : ";");
}

void bindRow(VXSQL& q, const FiRow& r, int64_t number) {
    int k = 1;
    if (number) q.bindInt64(k++, number);
    q.bindInt64(k++, r.v);
    q.bindText(k++, r.f);
    q.bindText(k++, r.e);
    q.bindInt64(k++, static_cast<int64_t>(r.s));
    q.bindInt64(k++, r.m);
    q.bindInt64(k++, r.b);
    q.bindText(k++, std::string_view(&r.c, 1));
    q.bindInt64(k++, r.j);
    if (r.a) q.bindText(k++, *r.a);
    for (const auto& prop : r.p)
        if (prop) q.bindText(k++, *prop);
}

}  // namespace

int64_t insertFiRow(sqlite3* db, const FiRow& r) {
    VXSQL q;
    if (vxBeginSQL(&q, db, "%s", insertSql(r, r.i != 0, true).c_str()) != 0) return 0;
    bindRow(q, r, r.i);
    if (vxStepSQL(&q) != 1) return 0;
    int64_t row = q.i64(0);
    // Finish the statement so the insert is complete before the caller
    // goes on (RETURNING writes on the last step).
    vxStepSQL(&q);
    return row;
}

bool insertCombinedFiRow(const FiRow& r, int64_t row) {
    std::lock_guard<std::recursive_mutex> l(combinedVolMutex);
    VXSQL q;
    if (vxBeginSQL(&q, vxTMPDB, "%s", insertSql(r, true, false).c_str()) != 0) return false;
    bindRow(q, r, row);
    return vxStepSQL(&q) == 0;
}
