// Where the volumes' data folders live, and moving them when the owner picks
// another place.
#pragma once
#include <string>

// Sets the library's tdbDataDir: "<BrenlaDataDIR normalised>/.tdb", or empty
// when no data directory is set.
void init_tdbDataDir();

// Brings the old data directory's ".tdb" in (without its HLS segments), or
// recovers from a move that stopped half-way. Runs before any volume opens;
// does nothing when there is no data directory or it already exists.
void moveDataDir();
