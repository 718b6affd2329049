/*
 * Serves the jsp and jwp commands on a per-user preferences table in vxDB, named from the
 * session's user number. Both commands find the table through prefsTable first and take vxDBMutex
 * for their statements. jwp creates the table on its first write, so jsp has to treat a missing
 * table as an empty list. Only jsp runs client text, inside ClientSQL, which may read that one
 * table alone.
 */
#include "prefs.h"

#include <mutex>
#include <string>

#include "client_sql.h"
#include "errors.h"
#include "sessions.h"
#include "sql.h"

namespace {

// The user's table name, or "" with the error already written.
std::string prefsTable(HTTPREQ* req) {
    // A missing session, or a user number of 0 or below, ends here. Callers return 0 on the empty
    // name because the reply is already written.
    if (!req->session) {
        replyError(req, kErrInvalidSession);
        return "";
    }
    int64_t uid = vxUserId0(req->session->user.c_str());
    if (uid <= 0) {
        replyError(req, kErrInvalidUser);
        return "";
    }
    // User number 42 gives table p42. The name is only "p" followed by digits, so it can be
    // formatted into statements without quoting.
    return "p" + std::to_string(uid);
}

int jsp(HTTPREQ* req) {
    std::string table = prefsTable(req);
    if (table.empty()) return 0;
    const char* cond = plGetVal(req->params, "s");
    if (!cond || !*cond) return replyError(req, kErrIncompleteRequest);
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    int64_t exists = 0;
    doSqlCount(vxDB, &exists, "select count(*) from sqlite_master where type='table' and name='%s';", table.c_str());
    // No table yet means the user never wrote a preference, so the answer is an empty list rather
    // than an error.
    if (!exists) {
        mpPutStr(req->mp, "{\"s\":0,\"l\":[]}\n");
        return 0;
    }
    // The condition is the client's own text: it runs in parentheses under
    // the read-only authorizer, which lets it read this user's table only.
    ClientSqlRules rules;
    rules.readable = {table};
    ClientSQL q(vxDB, rules);
    if (!validSearchSpec(cond) || q.begin("select p,v from %s where (%s);", table.c_str(), cond) != 0)
        return replyError(req, kErrBadSearchSyntax);
    std::string rows;
    const char* sep = "";
    int rc;
    // step gives 1 for each row and a value below 0 on failure. A failure part-way drops the rows
    // gathered so far.
    while ((rc = q.step()) == 1) {
        rows += sep;
        rows += vx::format("{\"p\":%J,\"v\":%J}", q.row().text(0), q.row().text(1));
        sep = ",";
    }
    if (rc < 0) return replyError(req, kErrBadSearchSyntax);
    mpPutStrFmt(req->mp, "{\"s\":0,\"l\":[%s]}\n", rows.c_str());
    return 0;
}

int jwp(HTTPREQ* req) {
    std::string table = prefsTable(req);
    if (table.empty()) return 0;
    const char* name = plGetVal(req->params, "p");
    const char* value = plGetVal(req->params, "v");
    if (!name || !*name) return replyError(req, kErrIncompleteRequest);
    std::lock_guard<std::recursive_mutex> l(vxDBMutex);
    if (doSqlExec(vxDB, "create table if not exists %s (p text primary key, v text);", table.c_str()) != 0)
        return replyError(req, kErrOperationFailed);
    // Insert-or-replace on primary key p keeps one row per name, so writing the same p twice
    // leaves the second value. A missing v is stored as empty text.
    VXSQL q;
    if (vxBeginSQL(&q, vxDB, "insert or replace into %s (p,v) values (?1,?2);", table.c_str()) != 0)
        return replyError(req, kErrOperationFailed);
    q.bindText(1, name);
    q.bindText(2, value ? value : "");
    return replyError(req, vxStepSQL(&q) < 0 ? kErrOperationFailed : 0);
}

}  // namespace

const std::vector<CommandImpl>& prefsCommands() {
    static const std::vector<CommandImpl> table = {{"jsp", jsp}, {"jwp", jwp}};
    return table;
}
