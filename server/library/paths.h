// Path rules of the media library: normalised folder paths, where a volume
// keeps its data folder, and where the files derived from an item live.
#pragma once
#include <cstdint>
#include <string>

// Backslashes become '/', one final '/' goes (unless the path is "/"), a
// drive letter before ':' is upper-cased: "c:\Music\" gives "C:/Music".
std::string normalizePath(const std::string& path);

// The folder that holds a volume's ".tdb" data folder. Without a data
// directory it is the mount point itself. With one: a drive mount point
// "X:..." keeps its data under "<dataDir>/X..." and a POSIX mount point
// "/a/b" under "<dataDir>/a/b".
std::string tdbDirFor(const std::string& tdbDataDir, const std::string& mntPt);

// "<tdbDir>/.tdb/hh/hh/hh/<rest of the row as %08Lx><suffix>"; empty when
// the result would pass 511 characters.
std::string mkTFile(const std::string& tdbDir, uint64_t row, const std::string& suffix);
