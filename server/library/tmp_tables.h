// The registry of temporary result tables "<prefix><id>" in vxTMPDB: views
// keep their selections there, and the registry drops them when they have
// not been used for their time to live or when more are kept than the
// configuration key vxMaxTmpTables (20 when the key is not defined) allows.
//
// Ids 1 to 3 are reserved for the three photo-view handles; they are never
// dropped by age or number. Other ids are counted up from 4.
//
// Every function takes tmpTableMutex itself; callers must not hold it. Tables
// are dropped on vxTMPDB outside the lock, so a slow statement elsewhere
// never holds up the registry.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

struct TmpTable {
    uint32_t id = 0;
    uint32_t atime = 0;  // time of last use
    uint32_t ttl = 0;    // seconds
    std::string prefix;
};

extern std::mutex tmpTableMutex;

// Empties the registry (without dropping tables) and restarts ids at 4.
void tmpTableInit();

// The clock the registry reads (seconds); an empty function restores the
// system clock. For tests, which move time without sleeping.
void setTmpTableClock(std::function<uint32_t()> now);

// Registers a new table and returns its id; the caller then creates
// "<prefix><id>". ttl below 60 counts as 60. The prefix is server text made of
// letters, digits and '_'; any other prefix is refused with 0.
uint32_t allocTmpTable(const char* prefix, uint32_t ttl);
// Registers reserved handle 1..3 under prefix when it is not yet known, and
// marks it used. Returns 0 for a handle outside 1..3 or a bad prefix, else 1.
int allocTmpTableForPH(const char* prefix, uint32_t handle);
// 1 when the table is registered (and marks it the most recently used), else 0.
int hasVXCache(uint32_t id);
// 1 when a reserved handle is registered, else 0.
int hasVXPH(uint32_t handle);
// Forgets the table and drops it.
void deallocTmpTable(uint32_t id);
// Drops the least recently used tables beyond the limit, then the expired
// ones, oldest first, stopping at the first table still in use.
void gcTmpTables();
// Removes the rows of volume vol from every registered table that exists.
void flushTmpTables(uint32_t vol);
// The registry as text (also printed to the console).
std::string dumpTmpTables();
