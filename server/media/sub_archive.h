// The subtitle archive of a video: the label list and the WebVTT tracks that
// cuesplit wrote, packed into one zlib stream, so a client fetches them with
// one request and picks tracks by the offsets in the header.
//
// Uncompressed layout:
//   header  33 fields "%8d, " and "\n" (331 bytes): the number of tracks n,
//           then 32 offsets into this same data: the label list (331), the
//           start of each track, the end of the data when n + 1 < 32, zeros
//   labels  "<prefix>.lang", one line per track
//   tracks  "<prefix>_<i>.webvtt" for i < n, one after the other
//
// Only files are read and written; no lock is needed, but one folder holds
// one packing at a time.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kMaxSubtitleTracks = 31;
inline constexpr int kSubArchiveFields = 33;
inline constexpr int kSubArchiveHeaderBytes = kSubArchiveFields * 10 + 1;
// An offset has eight digits in the header.
inline constexpr uint64_t kSubArchiveMaxOffset = 99999999;

// Packs the files of `prefix` into "sub.archive" beside them (through
// "tmp.archive", removed again), `n` tracks (0 to 31). A missing track adds
// nothing: its offset equals the next one. False, with nothing left behind,
// when the label list or an output cannot be opened or written, or when the
// data would need an offset above `maxOffset` (tests lower it).
bool sub_archive(const std::string& prefix, int n, uint64_t maxOffset = kSubArchiveMaxOffset);

// The number in a result file's text, read as "%d" reads it, capped at 31;
// 0 for text that does not start with a number, and for a negative one.
int parseSubtitleCount(std::string_view text);
// The same from the file at `path`; 0 (and an error line) when it cannot be
// opened.
int readSubtitleCount(const std::string& path);
