// The files derived from an item, found from its identifier.
#pragma once
#include <cstdint>
#include <string>

#include "ffmpeg_info.h"

struct VXMount;

// Deletes a row's derived files, then the row itself from the volume table
// and, when that worked, from the combined file table.
void deleteTFiles(VXMount* mt, int64_t row);

// For a ".f" item whose row has class `cls`: the derived-file path with no
// suffix and the item's own path. False when the item does not resolve.
bool getTFileEx(std::string* tfile, std::string* filepath, const char* id, char cls);

// For a ".f" video row whose stored probe is usable: the derived path with
// `suffix`, the item's path, the probe record and, when scratch is given,
// "<tdbDir>/.tdb/t<row in decimal><suffix>". False otherwise.
bool getTFileForVideo(const char* id, std::string* scratch, const std::string& suffix, std::string* tfile,
                      std::string* filepath, FFmpegInfo* probe);

// For a ".f" audio row: the derived path with "sa.mp3", the item's path and
// its extension (at most 7 characters). False when it does not resolve.
bool getTFileForAudio(const char* id, std::string* tfile, std::string* filepath, std::string* ext);
