// The received-share store on PostgreSQL (built with -DBRENLA_PG=ON): one
// table for every instance of the registration role. Connections come from
// a small pool (a libpq connection serves one thread at a time); a claimed
// mail row keeps its connection, inside a transaction that holds the row
// ("for update skip locked"), until it is settled, so no other instance
// takes it meanwhile and a failed instance's claims end with its connections.
#include <libpq-fe.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "log.h"
#include "received_store.h"

namespace {

// These deleters let unique_ptr close connections with PQfinish and free results with PQclear, so
// every early return releases them.
struct ConnFree {
    void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// unique (t,d,s) is the conflict target of put's upsert. The partial index on i where q=0 serves
// the mail queue's count and its candidate scan.
constexpr const char* kSchema =
    "create table if not exists si (i bigserial primary key, t text not null, d text not null, s text not null, "
    "a text, n text, v bigint, c bigint, u bigint, q int not null default 0, f int not null default 0, m text, "
    "r text, o text, p text, unique (t,d,s));"
    "create index if not exists si_unmailed on si (i) where q=0;";

// At most this many idle connections stay open; give closes any beyond it.
constexpr size_t kMaxIdle = 16;

// Parameters as text; an int64 is written out.
struct Params {
    std::vector<std::string> values;
    Params(std::initializer_list<std::string> v) : values(v) {}
    // The pointers point into values, so they stay valid only while this Params lives unchanged.
    // run uses them within a single call.
    std::vector<const char*> pointers() const {
        std::vector<const char*> p;
        for (const auto& v : values) p.push_back(v.c_str());
        return p;
    }
};

// A NULL column reads as 0. text() gets an empty string for NULL, because PQgetvalue returns one.
int64_t number(const PGresult* r, int row, int col) {
    return PQgetisnull(r, row, col) ? 0 : std::strtoll(PQgetvalue(r, row, col), nullptr, 10);
}
std::string text(const PGresult* r, int row, int col) { return PQgetvalue(r, row, col); }

class PgStore : public ReceivedShareStore {
public:
    explicit PgStore(std::string dsn) : dsn_(std::move(dsn)) {}

    // Creates the schema on a first connection, which then seeds the pool. On failure, error gets
    // the server's message.
    bool open(std::string* error) {
        Conn c = connect(error);
        if (!c) return false;
        Result r(PQexec(c.get(), kSchema));
        if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
            *error = PQerrorMessage(c.get());
            return false;
        }
        give(std::move(c));
        return true;
    }

    // $7 fills both c and u with now. A conflicting row keeps its c, v, sharer, nickname, extras
    // and q, and gets f 3.
    bool put(const ReceivedShare& m, int64_t ttl, int64_t now) override {
        // One statement: two instances that take the same share at once
        // agree on one row.
        return ok(exec("insert into si (t,d,s,a,n,v,c,u,m,r,o,p) values ($1,$2,$3,$4,$5,$6,$7,$7,$8,$9,$10,$11) "
                       "on conflict (t,d,s) do update set n=excluded.n,u=excluded.u,m=excluded.m,a=excluded.a,f=3;",
                       {m.recipient, m.device, m.shareId, m.token, m.name, std::to_string(ttl), std::to_string(now),
                        m.message, m.sharer, m.nick, m.extras}),
                  PGRES_COMMAND_OK);
    }

    bool withdraw(const std::string& recipient, const std::string& device, const std::string& shareId) override {
        // An empty recipient drops the t test, so every recipient's row of (device, share id) gets
        // f 4.
        return ok(recipient.empty() ? exec("update si set f=4 where d=$1 and s=$2;", {device, shareId})
                                    : exec("update si set f=4 where t=$1 and d=$2 and s=$3;",
                                           {recipient, device, shareId}),
                  PGRES_COMMAND_OK);
    }

    int list(const std::string& recipient, const std::string& cond, int64_t limit, int64_t offset,
             std::vector<SIRow>* rows, int64_t* total) override {
        // No authorizer here to hold a client's condition to si.
        if (!cond.empty()) return kBadCondition;
        // The total counts all of the recipient's rows, since only an empty condition gets this
        // far.
        if (total) {
            Result r = exec("select count(*) from si where t=$1;", {recipient});
            if (!ok(r, PGRES_TUPLES_OK)) return -1;
            *total = number(r.get(), 0, 0);
        }
        // order by i gives arrival order, and limit and offset are sent as text parameters. Rows
        // are appended to *rows without clearing what it already holds.
        Result r = limit >= 0 ? exec("select s,v,c,u,f,n,a,d,m,r,o,p from si where t=$1 order by i limit $2 offset $3;",
                                     {recipient, std::to_string(limit), std::to_string(offset)})
                              : exec("select s,v,c,u,f,n,a,d,m,r,o,p from si where t=$1 order by i;", {recipient});
        if (!ok(r, PGRES_TUPLES_OK)) return -1;
        for (int k = 0; k < PQntuples(r.get()); ++k) {
            SIRow row;
            row.s = text(r.get(), k, 0);
            row.v = number(r.get(), k, 1);
            row.c = number(r.get(), k, 2);
            row.u = number(r.get(), k, 3);
            row.f = number(r.get(), k, 4);
            row.n = text(r.get(), k, 5);
            row.a = text(r.get(), k, 6);
            row.d = text(r.get(), k, 7);
            row.m = text(r.get(), k, 8);
            row.r = text(r.get(), k, 9);
            row.o = text(r.get(), k, 10);
            row.p = text(r.get(), k, 11);
            rows->push_back(std::move(row));
        }
        return 0;
    }

    int remove(const std::string& recipient, const std::string& shareId, const std::string& device) override {
        // An empty device deletes the recipient's share id on every device. The result is the
        // server's count of deleted rows, or -1.
        return changed(device.empty() ? exec("delete from si where t=$1 and s=$2;", {recipient, shareId})
                                      : exec("delete from si where t=$1 and s=$2 and d=$3;", {recipient, shareId, device}));
    }

    int mark(const std::string& recipient, const std::string& shareId, const std::string& device,
             int64_t f) override {
        return changed(exec("update si set f=$1 where t=$2 and s=$3 and d=$4;",
                            {std::to_string(f), recipient, shareId, device}));
    }

    // Example: a row with c 1000 and v 600 is deleted at now 1601 but kept at now 1600.
    int expire(int64_t now) override { return changed(exec("delete from si where (c+v)<$1;", {std::to_string(now)})); }

    int64_t unmailed() override {
        Result r = exec("select count(*) from si where q=0;", {});
        // A failed query also gives 0, the same as an empty queue.
        return ok(r, PGRES_TUPLES_OK) ? number(r.get(), 0, 0) : 0;
    }

    bool claimUnmailed(const std::function<bool(int64_t)>& skip, UnmailedShare* out) override {
        std::string error;
        Conn c = take(&error);
        if (!c) return false;
        // Candidates first; each is then locked alone, so one skipped by the
        // caller is not held.
        Result ids(run(c.get(), "select i from si where q=0 order by i limit 256;", {}));
        // If the candidate query fails, c is closed as it goes out of scope instead of going back
        // to the pool.
        if (!ok(ids, PGRES_TUPLES_OK)) return false;
        // Only the first 256 waiting rows are looked at. When all of them are held or skipped,
        // false comes back even if later rows are waiting.
        for (int k = 0; k < PQntuples(ids.get()); ++k) {
            int64_t id = number(ids.get(), k, 0);
            {
                std::lock_guard l(mutex_);
                // A row this instance already holds is passed over without a round trip to the
                // server.
                if (claims_.count(id)) continue;
            }
            if (skip && skip(id)) continue;
            // Each candidate gets its own transaction. A failed begin returns false, and the
            // connection is closed along with c.
            if (!ok(Result(PQexec(c.get(), "begin;")), PGRES_COMMAND_OK)) return false;
            // skip locked returns no row when another transaction holds it, and q=0 leaves out a
            // row settled since the candidate scan.
            Result r(run(c.get(),
                         "select i,t,n,d,s,a,m,r,o from si where i=$1 and q=0 for update skip locked;",
                         {std::to_string(id)}));
            if (ok(r, PGRES_TUPLES_OK) && PQntuples(r.get()) == 1) {
                out->id = id;
                out->recipient = text(r.get(), 0, 1);
                out->name = text(r.get(), 0, 2);
                out->device = text(r.get(), 0, 3);
                out->shareId = text(r.get(), 0, 4);
                out->token = text(r.get(), 0, 5);
                out->message = text(r.get(), 0, 6);
                out->sharer = text(r.get(), 0, 7);
                out->nick = text(r.get(), 0, 8);
                std::lock_guard l(mutex_);
                // The connection moves into claims_ with its transaction still open and the row
                // locked. It stays out of the pool until mailed or released takes it back.
                claims_[id] = std::move(c);
                return true;
            }
            // Rolling back ends the attempt, so the connection is idle again for the next
            // candidate and for give.
            Result(PQexec(c.get(), "rollback;"));
        }
        give(std::move(c));
        return false;
    }

    bool mailed(int64_t id) override {
        Conn c = claimOf(id);
        // When this instance holds no claim for id, the update runs on its own on a pooled
        // connection.
        if (!c) return ok(exec("update si set q=1 where i=$1;", {std::to_string(id)}), PGRES_COMMAND_OK);
        bool done = ok(Result(run(c.get(), "update si set q=1 where i=$1;", {std::to_string(id)})), PGRES_COMMAND_OK) &&
                    ok(Result(PQexec(c.get(), "commit;")), PGRES_COMMAND_OK);
        // After a failed statement the transaction must be rolled back; otherwise give would see
        // it still open and close the connection.
        if (!done) Result(PQexec(c.get(), "rollback;"));
        give(std::move(c));
        return done;
    }

    void released(int64_t id) override {
        Conn c = claimOf(id);
        if (!c) return;
        // Ending the transaction unlocks the row with q still 0, so any instance may claim it
        // again. An id with no claim does nothing.
        Result(PQexec(c.get(), "rollback;"));
        give(std::move(c));
    }

private:
    Conn connect(std::string* error) {
        Conn c(PQconnectdb(dsn_.c_str()));
        if (!c || PQstatus(c.get()) != CONNECTION_OK) {
            // A null result from PQconnectdb means libpq could not allocate a connection.
            if (error) *error = c ? PQerrorMessage(c.get()) : "no memory";
            return nullptr;
        }
        // Notices ("already exists, skipping") are not errors.
        PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
        return c;
    }
    Conn take(std::string* error) {
        {
            std::lock_guard l(mutex_);
            if (!idle_.empty()) {
                Conn c = std::move(idle_.back());
                idle_.pop_back();
                return c;
            }
        }
        return connect(error);
    }
    void give(Conn c) {
        // A broken connection is dropped; the next take makes a new one.
        if (!c || PQstatus(c.get()) != CONNECTION_OK || PQtransactionStatus(c.get()) != PQTRANS_IDLE) return;
        // Only a healthy connection with no open transaction gets here. Beyond kMaxIdle it is
        // closed when c goes out of scope.
        std::lock_guard l(mutex_);
        if (idle_.size() < kMaxIdle) idle_.push_back(std::move(c));
    }
    Conn claimOf(int64_t id) {
        // The entry is removed, so a second mailed or released call for the same id finds no
        // claim.
        std::lock_guard l(mutex_);
        auto it = claims_.find(id);
        if (it == claims_.end()) return nullptr;
        Conn c = std::move(it->second);
        claims_.erase(it);
        return c;
    }
    static PGresult* run(PGconn* c, const char* sql, const Params& p) {
        auto ptrs = p.pointers();
        // No parameter types are given, so the server infers them from the statement. Results come
        // back as text (format 0).
        return PQexecParams(c, sql, static_cast<int>(ptrs.size()), nullptr, ptrs.empty() ? nullptr : ptrs.data(),
                            nullptr, nullptr, 0);
    }
    Result exec(const char* sql, const Params& p) {
        std::string error;
        // The connection is held for this one statement only. With no connection the result is
        // null, and ok() then fails without logging again, since the connect error is already
        // logged.
        Conn c = take(&error);
        if (!c) {
            plog(1, "e,pg,connect,%s", error.c_str());
            return nullptr;
        }
        Result r(run(c.get(), sql, p));
        give(std::move(c));
        return r;
    }
    static bool ok(const Result& r, ExecStatusType want) {
        if (r && PQresultStatus(r.get()) == want) return true;
        if (r) plog(1, "e,pg,%s", PQresultErrorMessage(r.get()));
        return false;
    }
    // PQcmdTuples gives the affected row count as text, for example "3" when three rows are
    // deleted.
    static int changed(const Result& r) {
        if (!ok(r, PGRES_COMMAND_OK)) return -1;
        return std::atoi(PQcmdTuples(r.get()));
    }

    std::string dsn_;
    // mutex_ guards idle_ and claims_ only. Statements run outside it, each on a connection no
    // other thread holds.
    std::mutex mutex_;
    std::vector<Conn> idle_;
    // Maps each claimed row id to the connection whose open transaction locks that row.
    std::map<int64_t, Conn> claims_;
};

}  // namespace

std::unique_ptr<ReceivedShareStore> newPgReceivedShareStore(const std::string& dsn, std::string* error) {
    auto store = std::make_unique<PgStore>(dsn);
    std::string why;
    // error may be null, and the reason is then dropped.
    if (!store->open(&why)) {
        if (error) *error = why;
        return nullptr;
    }
    return store;
}
