// The received shares of a registration server (table si, one row per
// recipient, sharing device and share id) behind a narrow interface: the
// statements the role needs and nothing more, so the table can live in the
// server's SQLite database (the default) or, with several instances behind a
// load balancer, in one shared PostgreSQL database (built with
// -DBRENLA_PG=ON).
//
// Every value is bound. A store is used from several threads at once.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "received_shares.h"

struct sqlite3;

// What message 16 brings for one recipient.
struct ReceivedShare {
    std::string recipient, device, shareId, token, name, message, sharer, nick, extras;
};

// A row waiting for its invitation mail.
struct UnmailedShare {
    int64_t id = 0;
    std::string recipient, name, device, shareId, token, message, sharer, nick;
};

class ReceivedShareStore {
public:
    virtual ~ReceivedShareStore() = default;

    // A new row (c = u = now, v = ttl, f 0, q 0), or for a known (recipient,
    // device, share id) the new name, message and token with u = now and f 3,
    // c kept. false when nothing was stored.
    virtual bool put(const ReceivedShare& s, int64_t ttl, int64_t now) = 0;
    // f 4 on the rows of (device, share id): one recipient's, or every
    // recipient's when `recipient` is empty.
    virtual bool withdraw(const std::string& recipient, const std::string& device, const std::string& shareId) = 0;
    // The recipient's rows in the order they came, filtered by `cond` (a
    // client's condition over si's columns, already checked by
    // validSearchSpec; "" for none), `limit` rows from `offset` (limit < 0:
    // all). `total`, when not null, gets the count of rows the condition
    // keeps. 0; kBadCondition when the condition is refused; -1 on failure.
    static constexpr int kBadCondition = -31;
    virtual int list(const std::string& recipient, const std::string& cond, int64_t limit, int64_t offset,
                     std::vector<SIRow>* rows, int64_t* total) = 0;
    // Deletes the recipient's share `shareId`, of `device` only when it is
    // not empty. Rows deleted, or -1.
    virtual int remove(const std::string& recipient, const std::string& shareId, const std::string& device) = 0;
    // Sets f (1 read, 2 unread) on the recipient's row of (device, share id).
    // Rows changed, or -1.
    virtual int mark(const std::string& recipient, const std::string& shareId, const std::string& device,
                     int64_t f) = 0;
    // Deletes the rows whose lifetime, counted from c, ended before `now`.
    // Rows deleted, or -1.
    virtual int expire(int64_t now) = 0;

    // The mail queue (rows with q 0). How many wait.
    virtual int64_t unmailed() = 0;
    // Claims the first waiting row (in the order they came) for which
    // skip(id) is false; false when there is none. A claimed row is not
    // handed to another claimant (of another instance) until it is settled
    // with mailed() or released().
    virtual bool claimUnmailed(const std::function<bool(int64_t)>& skip, UnmailedShare* out) = 0;
    // Settles the claimed row: its mail went out or never will (q 1)...
    virtual bool mailed(int64_t id) = 0;
    // ...or it waits for another try (q stays 0).
    virtual void released(int64_t id) = 0;
};

// The store on table si of an SQLite database whose statements are
// serialised by `mutex` (the server's vxDB and vxDBMutex).
std::unique_ptr<ReceivedShareStore> newSqliteReceivedShareStore(sqlite3* db, std::recursive_mutex* mutex);

// The store on table si of a PostgreSQL database (libpq connection string
// `dsn`), made when missing. Null, with the reason in *error, when the
// database cannot be reached or this build has no PostgreSQL store (it is
// built with -DBRENLA_PG=ON). Client conditions are refused
// (kBadCondition): PostgreSQL has no authorizer to hold them to si.
std::unique_ptr<ReceivedShareStore> newPgReceivedShareStore(const std::string& dsn, std::string* error);

// The server's store: set at start-up (SQLite on vxDB unless another is
// given); null before.
ReceivedShareStore* receivedShareStore();
void setReceivedShareStore(std::unique_ptr<ReceivedShareStore> store);
