// Gathering a video's subtitles at indexing: cuesplit writes the tracks as
// WebVTT files into a private scratch folder, and they are packed there into
// the subtitle archive (sub_archive.h) that the indexer places as the
// video's derived file.
#pragma once
#include <string>

#include "ffmpeg_info.h"
#include "index_seams.h"

// Runs cuesplit on `video` in a new folder "sub*" under "env.TMPDIR" (the
// working folder when unset) and packs what it wrote. The archive's track
// count (0 to 31; 0 when there is none) goes into info.subtitleCount too.
// Takes no lock: runs of several videos may overlap.
SubtitleArchive getSubtitleInfo(const std::string& video, FFmpegInfo& info);

// Hands getSubtitleInfo to the indexer (its subtitle seam).
void installSubtitleArchive();
