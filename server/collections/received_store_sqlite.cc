// The received-share store on SQLite: the server's vxDB unless told otherwise.
#include <sqlite3.h>

#include <mutex>
#include <set>

#include "client_sql.h"
#include "pstr.h"
#include "received_store.h"
#include "sql.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// This order is the column order that siRow reads by index, so changing one means changing the
// other.
constexpr const char* kSIColumns = "s,v,c,u,f,n,a,d,m,r,o,p";

// The row of a statement that selected kSIColumns.
SIRow siRow(const VXSQL& q) {
    SIRow r;
    r.s = q.text(0);
    r.v = q.i64(1);
    r.c = q.i64(2);
    r.u = q.i64(3);
    r.f = q.i64(4);
    r.n = q.text(5);
    r.a = q.text(6);
    r.d = q.text(7);
    r.m = q.text(8);
    r.r = q.text(9);
    r.o = q.text(10);
    r.p = q.text(11);
    return r;
}

class SqliteStore : public ReceivedShareStore {
public:
    // mutex serialises every statement on db. With a null db, the store follows vxDB as it is at
    // each call.
    SqliteStore(sqlite3* db, std::recursive_mutex* mutex) : db_(db), mutex_(mutex) {}

    // Null: the server's vxDB as it is at each call.
    sqlite3* db() const { return db_ ? db_ : vxDB; }

    bool put(const ReceivedShare& m, int64_t ttl, int64_t now) override {
        // The lookup and the following update or insert run under one lock, so two threads storing
        // the same (recipient, device, share id) cannot both insert.
        Lock l(*mutex_);
        VXSQL q;
        if (vxBeginSQLArgs(&q, db(), "select i from si where t=?1 and d=?2 and s=?3;",
                           {m.recipient, m.device, m.shareId}) == 0 &&
            vxStepSQL(&q) == 1) {
            // An existing row keeps its c, v, sharer, nickname, extras and q; only name, u,
            // message, token and f change.
            int64_t row = q.i64(0);
            // The select is ended before the update runs on the same database.
            vxEndSQL(&q);
            // The token goes too: the recipient must keep one that opens the share.
            return doSqlExecArgs(db(), "update si set n=?1,u=?2,m=?3,f=3,a=?4 where i=?5;",
                                 {m.name, now, m.message, m.token, row}) == 0;
        }
        vxEndSQL(&q);
        // ?7 fills both c and u with now.
        return doSqlExecArgs(db(),
                             "insert into si (t,d,s,a,n,v,c,u,m,r,o,p) values "
                             "(?1,?2,?3,?4,?5,?6,?7,?7,?8,?9,?10,?11);",
                             {m.recipient, m.device, m.shareId, m.token, m.name, ttl, now, m.message, m.sharer,
                              m.nick, m.extras}) == 0;
    }

    bool withdraw(const std::string& recipient, const std::string& device, const std::string& shareId) override {
        Lock l(*mutex_);
        // An empty recipient leaves out t, so every recipient's row of (device, share id) gets f
        // 4.
        return (recipient.empty()
                    ? doSqlExecArgs(db(), "update si set f=4 where d=?1 and s=?2;", {device, shareId})
                    : doSqlExecArgs(db(), "update si set f=4 where t=?1 and d=?2 and s=?3;",
                                    {recipient, device, shareId})) == 0;
    }

    int list(const std::string& recipient, const std::string& cond, int64_t limit, int64_t offset,
             std::vector<SIRow>* rows, int64_t* total) override {
        // The client's condition filters a subquery of the user's own rows,
        // and may read si alone: even one that closes the parenthesis
        // ("1) or (1") cannot widen the list past them.
        std::string where = cond.empty() ? "" : vx::format(" where (%s)", cond.c_str());
        // limit and offset are formatted as numbers, and a limit below 0 lists every row. With
        // cond "f=0", limit 10 and offset 20, rows 21 to 30 of the filtered list come back.
        std::string page = limit >= 0 ? vx::format(" limit %lld offset %lld", static_cast<long long>(limit),
                                                   static_cast<long long>(offset))
                                      : "";
        ClientSqlRules rules;
        rules.readable = {"si"};
        Lock l(*mutex_);
        // The count and the page are taken under the same lock, so the total matches the rows
        // listed with it.
        if (total) {
            ClientSQL c(db(), rules);
            // Any failure here, whether in begin, bind or step, is reported as kBadCondition
            // rather than -1.
            if (c.begin("select count(*) from (select * from si where t=?1)%s;", where.c_str()) != 0 ||
                c.bindText(1, recipient) != 0 || c.step() != 1)
                return kBadCondition;
            *total = c.row().i64(0);
        }
        ClientSQL q(db(), rules);
        if (q.begin("select %s from (select * from si where t=?1 order by i)%s%s;", kSIColumns, where.c_str(),
                    page.c_str()) != 0 ||
            q.bindText(1, recipient) != 0)
            return kBadCondition;
        // Rows are appended to *rows, and a failure part-way leaves the rows already pushed.
        int rc;
        while ((rc = q.step()) == 1) rows->push_back(siRow(q.row()));
        return rc < 0 ? kBadCondition : 0;
    }

    int remove(const std::string& recipient, const std::string& shareId, const std::string& device) override {
        Lock l(*mutex_);
        int rc = device.empty()
                     ? doSqlExecArgs(db(), "delete from si where t=?1 and s=?2;", {recipient, shareId})
                     : doSqlExecArgs(db(), "delete from si where t=?1 and s=?2 and d=?3;", {recipient, shareId, device});
        // sqlite3_changes is read while the lock is held, so it counts this statement's rows and
        // not another thread's.
        return rc == 0 ? sqlite3_changes(db()) : -1;
    }

    int mark(const std::string& recipient, const std::string& shareId, const std::string& device,
             int64_t f) override {
        Lock l(*mutex_);
        int rc = doSqlExecArgs(db(), "update si set f=?1 where t=?2 and s=?3 and d=?4;", {f, recipient, shareId, device});
        return rc == 0 ? sqlite3_changes(db()) : -1;
    }

    int expire(int64_t now) override {
        Lock l(*mutex_);
        return doSqlExecArgs(db(), "delete from si where (c+v)<?1;", {now}) == 0 ? sqlite3_changes(db()) : -1;
    }

    int64_t unmailed() override {
        Lock l(*mutex_);
        int64_t n = 0;
        // A failed count leaves n at 0.
        doSqlCount(db(), &n, "select count(*) from si where q=0;");
        return n;
    }

    // One process holds the table: a claim is remembered here, not in the row.
    bool claimUnmailed(const std::function<bool(int64_t)>& skip, UnmailedShare* s) override {
        Lock l(*mutex_);
        VXSQL q;
        if (vxBeginSQL(&q, db(), "select i,t,n,d,s,a,m,r,o from si where q=0 order by i;") != 0) return false;
        while (vxStepSQL(&q) == 1) {
            int64_t i = q.i64(0);
            // Ids already claimed in this process, or refused by skip, are passed over. The first
            // other waiting row in arrival order is claimed.
            if (claimed_.count(i) || (skip && skip(i))) continue;
            claimed_.insert(i);
            s->id = i;
            s->recipient = q.text(1);
            s->name = q.text(2);
            s->device = q.text(3);
            s->shareId = q.text(4);
            s->token = q.text(5);
            s->message = q.text(6);
            s->sharer = q.text(7);
            s->nick = q.text(8);
            return true;
        }
        return false;
    }

    bool mailed(int64_t id) override {
        Lock l(*mutex_);
        // The claim is dropped before the update runs. If the update fails, the row still has q 0
        // and can be claimed again.
        claimed_.erase(id);
        return doSqlExecArgs(db(), "update si set q=1 where i=?1;", {id}) == 0;
    }

    void released(int64_t id) override {
        Lock l(*mutex_);
        // Only the in-memory claim is dropped. The row itself never changed, so it waits with q 0.
        claimed_.erase(id);
    }

private:
    sqlite3* db_;
    std::recursive_mutex* mutex_;
    std::set<int64_t> claimed_;
};

// storeMutex guards only the swap and the read of theStore, not the calls made on the store.
std::mutex storeMutex;
std::unique_ptr<ReceivedShareStore> theStore;

}  // namespace

std::unique_ptr<ReceivedShareStore> newSqliteReceivedShareStore(sqlite3* db, std::recursive_mutex* mutex) {
    return std::make_unique<SqliteStore>(db, mutex);
}

#ifndef BRENLA_PG
// Builds without BRENLA_PG get this stub, which always returns null with a reason.
std::unique_ptr<ReceivedShareStore> newPgReceivedShareStore(const std::string&, std::string* error) {
    if (error) *error = "this build has no PostgreSQL store (-DBRENLA_PG=ON)";
    return nullptr;
}
#endif

ReceivedShareStore* receivedShareStore() {
    // The default store, on vxDB with vxDBMutex, is used while no store is set or after a null one
    // is set.
    static SqliteStore server(nullptr, &vxDBMutex);
    std::lock_guard l(storeMutex);
    return theStore ? theStore.get() : &server;
}

void setReceivedShareStore(std::unique_ptr<ReceivedShareStore> store) {
    std::lock_guard l(storeMutex);
    // Any previously set store is destroyed here.
    theStore = std::move(store);
}
