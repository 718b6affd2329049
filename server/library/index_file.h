// Indexing one file or folder of a volume: classify it, run the tools it
// needs, write its fi row (and the same row into the combined table), and
// move the files the tools made into the row's derived files.
//
// Used by the walk (one job thread) and by ji1 (request threads) at the
// same time: every run has scratch names of its own.
#pragma once
#include <cstdint>
#include <string>

struct VXMount;
class PicturePool;
struct PictureJob;

struct IndexEntry {
    std::string path;  // full path
    bool isDir = false;
    uint64_t size = 0;
    int64_t mtime = 0;
};

// Fills `out` from the file system; false when the path does not exist.
bool statIndexEntry(const std::string& path, IndexEntry* out);

// The path of an entry relative to its volume's mount point ("" for the
// mount point itself).
std::string relativeToVolume(const VXMount* mt, const std::string& path);

// Classifies the entry and inserts its row; `row` 0 takes a new number,
// another value re-uses that number. Returns 'v', 'a' or 'i' for media,
// 0 for other files and folders, -1 when the insert failed. *newRow gets
// the row number when given. With `pictures` a photo's or video's pictures
// are made by that pool after the row is written; without, before. A long
// video with a thumbnail gets its subtitle archive after its row is written,
// by the pool when there is one (a slow step: it reads the whole file).
int insertFileToVol(VXMount* mt, const IndexEntry& entry, int64_t row, int64_t* newRow = nullptr,
                    PicturePool* pictures = nullptr);
// A pool's pictures are done: moves them into the row's derived files and
// marks the row (made), then gathers a long video's subtitles; or deletes
// what is left of them.
void finishPictures(VXMount* mt, const PictureJob& job, bool made);

// Deletes the row of `rel` with its derived files (also from the combined
// table); the old row number, 0 when there was none.
int64_t replaceOldIndex(VXMount* mt, const std::string& rel);
// replaceOldIndex, then insertFileToVol with the old number. Returns what
// insertFileToVol returns.
int reIndexAFile(VXMount* mt, const IndexEntry& entry, int64_t* newRow = nullptr);
// The row number of a folder, inserting its "d" row when there is none;
// 0 on failure.
int64_t updateDirId(VXMount* mt, const std::string& rel, const IndexEntry& entry);

// The title alias of a video (at most 127 bytes): the disc title folder for
// files in ".../<title>/VIDEO_TS/" or ".../<title>/MPEGAV/", else the file
// name without its extension ("" when it has no '.').
std::string computeVideoAlias(const std::string& relativePath);
