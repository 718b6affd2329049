// Keeping the index (the volume's fi and the combined table) in step with
// what the file commands did on disk, at once rather than at the next walk.
//
// Called on request threads without a server lock; the volume's database is
// shared with the indexer, so a transaction here is only opened when none is
// open on that connection.
#pragma once
#include <cstdint>
#include <string>

struct VXMount;

// Reads one file into the index from disk (its row keeps its number, a new
// file gets a new row); the row, or 0 when the path is gone or the insert
// failed.
int64_t reindexFile(VXMount* mt, const std::string& rel);
// The row of a folder, entered into both indexes when it has none; 0 on failure.
int64_t enterFolder(VXMount* mt, const std::string& rel);
// After `oldRel` was renamed to `newRel` on disk: its row and every row
// below it take the new path, in one transaction per table, so ids below a
// moved folder stay valid. Rows that still claimed `newRel` (the name was
// free on disk) go first. False when the volume's table could not be
// changed (it is then as before).
bool moveRows(VXMount* mt, const std::string& oldRel, const std::string& newRel);
// After a folder delete: the rows at and below `rel` whose entry is gone
// leave with their derived files; "p" rows take their partial files along.
void dropGoneRows(VXMount* mt, const std::string& rel);
// The row of a path, 0 when it has none; *cls gets its class.
int64_t rowOfPath(VXMount* mt, const std::string& rel, char* cls = nullptr);
