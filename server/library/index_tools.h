// The outside programs the indexer runs for one file. The tag and photo
// tools stay running as co-processes (one request line, their label lines
// back), so a walk over many files does not pay a process start per file;
// a tool that dies or hangs on a file is restarted for the next one.
//
// Paths are handed over percent-encoded. Safe to call from several threads.
#pragma once
#include <string>

// The tag tool's lines for an audio file; "" when it gives none or fails.
std::string readTagLines(const std::string& path);
// The photo-metadata tool's lines for a picture; "" likewise.
std::string readPhotoLines(const std::string& path);
// Writes the embedded cover of an audio file as "<base>.jpg" or
// "<base>.png"; what exists afterwards is the result.
void extractCover(const std::string& path, const std::string& base);
// Shrinks a picture into a JPEG box; true when `dst` exists afterwards.
bool resizePicture(const std::string& src, const std::string& dst, unsigned width, unsigned height);
// Ends the running co-processes (they start again when next asked).
void stopIndexTools();
