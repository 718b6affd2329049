// The volume database: opening, checking, moving aside and creating it.
#pragma once

struct VXMount;
struct sqlite3;

// Opens or creates the database of a new record whose mntPt and params are
// set. On success (1) db, tdbDir and vol are set, the record holds one more
// reference and stands in the mount list and the first-index queue. Caller
// holds vxMountMutex. 0 on failure (logged).
int openMntPtDB(VXMount* mt);
// Closes the database of a record that is going away; leaves it in the
// journal mode it is stored in.
void closeMntPtDB(VXMount* mt);
// 1 when the table exists in the volume database.
int vxMntChkTbl(VXMount* mt, const char* table);
void setSynchronous(sqlite3* db, bool on);
// Creates the combined file table in vxTMPDB and registers the SQL functions there.
void initCombinedTable();
