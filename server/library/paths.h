// Path rules of the media library: normalised folder paths, where a volume
// keeps its data folder, and where the files derived from an item live.
#pragma once
#include <cstdint>
#include <string>

// normalizePath and tdbDirFor: the control application moves data folders
// by the same rules.
#include "tdb_layout.h"

// "<tdbDir>/.tdb/hh/hh/hh/<rest of the row as %08Lx><suffix>"; empty when
// the result would pass 511 characters.
std::string mkTFile(const std::string& tdbDir, uint64_t row, const std::string& suffix);

// Where the bytes of a resumable upload gather until its last piece:
// "<mntPt>/.brenla-partial/<row as %Lx>". The folder is hidden from every
// listing; a "p" row keeps its place in the index while this file exists.
inline constexpr const char* kPartialFolder = ".brenla-partial";
std::string partialUploadPath(const std::string& mntPt, int64_t row);

// True when a segment of the path is "..": the path may leave its folder.
bool hasParentSegment(const std::string& path);
// True for a relative path that stays inside its folder: no leading '/', no
// ".." segment. Paths read from a volume database are checked with it
// before a file is served.
bool isSafeRelativePath(const std::string& rel);

// Deletes the derived files of one row: the files of its "hh/hh/hh" folder
// whose names begin with the rest of the row's digits. Returns how many.
int deleteTFiles_(const std::string& tdbDir, uint64_t row);

// Clean-up of stream files. The first two walk "<tdbDir>/.tdb" ten levels
// deep: playlists (".m3u8"), or playlists and segments (".m3u8", ".ts").
// The third deletes every ".ts" file below folder (1000 levels), as done to
// a data folder before it moves. Each returns the number of files deleted.
int deleteM3U8List(const std::string& tdbDir);
int deleteAllM3U8(const std::string& tdbDir);
int deleteAllTSFiles(const std::string& folder);
