/*
 * Tracks the temporary tables in vxTMPDB, each named by a prefix and an id, in a list kept in
 * least-recently-used order under tmpTableMutex. allocTmpTable hands out ids from 4 upward, while
 * ids 1 to 3 are reserved for allocTmpTableForPH, never expire and are skipped by gcTmpTables.
 * hasVXCache marks a table used; gcTmpTables, deallocTmpTable and flushTmpTables copy what they
 * need under the lock and run their SQL after releasing it.
 */
#include "tmp_tables.h"

#include <cstdlib>
#include <ctime>
#include <list>
#include <vector>

#include "cfg.h"
#include "log.h"
#include "sql.h"
#include "vxpkt.h"

std::mutex tmpTableMutex;

namespace {

constexpr uint32_t kFirstReserved = 1;
constexpr uint32_t kLastReserved = 3;
constexpr uint32_t kMinTtl = 60;
constexpr uint32_t kDefaultMaxTables = 20;

// Least recently used first. Guarded by tmpTableMutex, as are the two below.
std::list<TmpTable> tables;
uint32_t lastId = kLastReserved;
std::function<uint32_t()> clockFn;

// setTmpTableClock can replace the time source; without one it is the wall clock in seconds.
uint32_t now() { return clockFn ? clockFn() : static_cast<uint32_t>(std::time(nullptr)); }

bool isReserved(uint32_t id) { return id >= kFirstReserved && id <= kLastReserved; }

// The prefix goes into SQL with %s, so it must be a plain name.
bool goodPrefix(const char* prefix) {
    if (!prefix || !*prefix) return false;
    for (const char* p = prefix; *p; ++p) {
        char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    return true;
}

std::list<TmpTable>::iterator findLocked(uint32_t id) {
    for (auto it = tables.begin(); it != tables.end(); ++it)
        if (it->id == id) return it;
    return tables.end();
}

uint32_t maxTables() {
    PUVal v = pcfgVal("vxMaxTmpTables");
    if (!v) return kDefaultMaxTables;
    // A number in the configuration is used as it is; text must parse fully as decimal, so "25"
    // gives 25 while "" or "25x" give the default 20.
    if (v->type() == PCFG_UINT32) return v->u32();
    // Known only from vx.cnf, as text.
    std::string text = v->str();
    char* end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    return (text.empty() || *end) ? kDefaultMaxTables : static_cast<uint32_t>(n);
}

void dropTable(const TmpTable& t) {
    // Without vxTMPDB only the log line is written.
    if (vxTMPDB) doSqlExec(vxTMPDB, "drop table if exists %s%u;", t.prefix.c_str(), t.id);
    plog(3, "dt,%u", t.id);
}

bool tableExists(const std::string& name) {
    int64_t n = 0;
    // Counts tables of that name in both the main and the temp schema of vxTMPDB.
    doSqlCount(vxTMPDB, &n,
               "select (select count(*) from sqlite_master where type='table' and name='%s')"
               " + (select count(*) from sqlite_temp_master where type='table' and name='%s');",
               name.c_str(), name.c_str());
    return n > 0;
}

}  // namespace

void tmpTableInit() {
    std::lock_guard<std::mutex> l(tmpTableMutex);
    tables.clear();
    lastId = kLastReserved;
}

void setTmpTableClock(std::function<uint32_t()> fn) {
    std::lock_guard<std::mutex> l(tmpTableMutex);
    clockFn = std::move(fn);
}

uint32_t allocTmpTable(const char* prefix, uint32_t ttl) {
    if (!goodPrefix(prefix)) {
        plog(1, "e,ct,prefix,%s", prefix ? prefix : "");
        return 0;
    }
    uint32_t id;
    {
        std::lock_guard<std::mutex> l(tmpTableMutex);
        id = ++lastId;
        // A ttl under 60 is raised to 60, so ttl 10 keeps the table for at least 60 seconds of
        // disuse.
        tables.push_back(TmpTable{id, now(), ttl < kMinTtl ? kMinTtl : ttl, prefix});
    }
    plog(3, "ct,%u", id);
    return id;
}

int allocTmpTableForPH(const char* prefix, uint32_t handle) {
    if (!isReserved(handle) || !goodPrefix(prefix)) return 0;
    bool added = false;
    {
        std::lock_guard<std::mutex> l(tmpTableMutex);
        auto it = findLocked(handle);
        if (it == tables.end()) {
            // A reserved entry gets an unlimited ttl; a second call for the same handle only
            // refreshes its time and keeps the first prefix.
            tables.push_back(TmpTable{handle, 0, UINT32_MAX, prefix});
            it = std::prev(tables.end());
            added = true;
        }
        it->atime = now();
    }
    if (added) plog(3, "ct,%u", handle);
    return 1;
}

int hasVXCache(uint32_t id) {
    std::lock_guard<std::mutex> l(tmpTableMutex);
    auto it = findLocked(id);
    if (it == tables.end()) return 0;
    it->atime = now();
    // Moving the entry to the end keeps the list ordered by last use.
    tables.splice(tables.end(), tables, it);
    return 1;
}

int hasVXPH(uint32_t handle) {
    std::lock_guard<std::mutex> l(tmpTableMutex);
    // Unlike hasVXCache, this neither refreshes the time nor moves the entry.
    return findLocked(handle) != tables.end() ? 1 : 0;
}

void deallocTmpTable(uint32_t id) {
    TmpTable gone;
    {
        std::lock_guard<std::mutex> l(tmpTableMutex);
        auto it = findLocked(id);
        if (it == tables.end()) return;
        gone = std::move(*it);
        tables.erase(it);
    }
    dropTable(gone);
}

void gcTmpTables() {
    uint32_t limit = maxTables();
    std::vector<TmpTable> gone;
    {
        std::lock_guard<std::mutex> l(tmpTableMutex);
        uint32_t t = now();
        // count includes reserved entries, so they take places under the limit; example: 23
        // entries with 2 reserved and limit 20 drop the three least recently used of the others.
        size_t count = tables.size();
        for (auto it = tables.begin(); it != tables.end();) {
            if (isReserved(it->id)) {
                ++it;
                continue;
            }
            bool drop = false;
            if (count > limit) {
                drop = true;
                --count;
            } else if (static_cast<uint64_t>(it->atime) + it->ttl < t) {
                // 64-bit so that a long ttl cannot wrap round to the past.
                drop = true;
            }
            // The walk ends at the first entry kept, so a later entry is dropped only after all
            // older ones.
            if (!drop) break;
            gone.push_back(std::move(*it));
            it = tables.erase(it);
        }
    }
    for (const TmpTable& t : gone) dropTable(t);
}

void flushTmpTables(uint32_t vol) {
    std::vector<TmpTable> all;
    {
        std::lock_guard<std::mutex> l(tmpTableMutex);
        all.assign(tables.begin(), tables.end());
    }
    if (!vxTMPDB) return;
    for (const TmpTable& t : all) {
        // A registered id may not have its table yet: its maker creates it after allocating.
        std::string name = vx::format("%s%u", t.prefix.c_str(), t.id);
        if (tableExists(name)) doSqlExec(vxTMPDB, "delete from %s where v=%u;", name.c_str(), vol);
    }
}

std::string dumpTmpTables() {
    std::string out;
    {
        std::lock_guard<std::mutex> l(tmpTableMutex);
        // Times are printed in hexadecimal; the text also goes to the log.
        out = vx::format("tmpTables size = %u, now = 0x%x\n", static_cast<unsigned>(tables.size()), now());
        for (const TmpTable& t : tables)
            out += vx::format("\tid=%u prefix=%s atime=0x%x ttl=%u\n", t.id, t.prefix.c_str(), t.atime, t.ttl);
    }
    tlog("%s", out.c_str());
    return out;
}
