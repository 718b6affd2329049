// Where a volume keeps its ".tdb" data folder: shared by the server, which
// keeps the data there, and the control application, which moves it when
// the owner picks another data location.
#pragma once
#include <string>

// Backslashes become '/', one final '/' goes (unless the path is "/"), a
// drive letter before ':' is upper-cased: "c:\Music\" gives "C:/Music".
std::string normalizePath(const std::string& path);

// The folder that holds a volume's ".tdb" data folder. Without a data
// directory it is the mount point itself. With one: a drive mount point
// "X:..." keeps its data under "<dataDir>/X..." and a POSIX mount point
// "/a/b" under "<dataDir>/a/b". Any other (relative) mount point goes
// under "<dataDir>/<mntPt>" whole, so two of them never share a folder.
std::string tdbDirFor(const std::string& tdbDataDir, const std::string& mntPt);
