// Moving the servers' data to another data location (the server is stopped
// meanwhile). Without a location so far every library folder keeps its
// ".tdb" inside itself; with one, all of it lies in "<location>/.tdb", each
// folder's part where the server's layout (tdbDirFor) puts it.
#pragma once
#include <string>
#include <vector>

namespace ctl {

class CLogger;
class VxCnf;

// Moves the data from the location in vx.cnf (or from the library folders)
// into `newLocation` and records both locations in vx.cnf (OldBrenlaDataDIR,
// BrenlaDataDIR). On failure what was moved goes back, vx.cnf keeps the old
// location, and false is returned.
bool ChangeDataLocation(VxCnf& cnf, const std::string& newLocation, const std::vector<std::string>& libraryFolders,
                        CLogger* log);

// Renames, or copies and removes across file systems. False (the source
// kept whole) on failure; `to` must not exist.
bool MoveTree(const std::string& from, const std::string& to);

}  // namespace ctl
