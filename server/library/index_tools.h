// The outside programs the indexer runs for one file. The tag and photo
// tools stay running as co-processes (one request line, their label lines
// back), so a walk over many files does not pay a process start per file;
// a tool that dies or hangs on a file is restarted for the next one.
//
// Paths are handed over percent-encoded. Safe to call from several threads.
#pragma once
#include <string>
#include <vector>

// The tag tool's lines for an audio file; "" when it gives none or fails.
std::string readTagLines(const std::string& path);
// The photo-metadata tool's lines for a picture; "" likewise.
std::string readPhotoLines(const std::string& path);
// Writes the embedded cover of an audio file as "<base>.jpg" or
// "<base>.png"; what exists afterwards is the result.
void extractCover(const std::string& path, const std::string& base);
// Asks this thread's pixfit co-process (started on first use; a start of
// pixfit and libvips costs about as much as shrinking a photo) to run the
// request `words` (pixfit's own arguments, each %W-encoded). False when it
// gave no answer or the picture needs a run of its own ("rc 3"): the caller
// then runs pixfit once.
bool askPixfit(const std::string& program, const std::vector<std::string>& words);
// Shrinks a picture into a JPEG box; true when `dst` exists afterwards.
bool resizePicture(const std::string& src, const std::string& dst, unsigned width, unsigned height);
// Ends the running co-processes (they start again when next asked).
void stopIndexTools();
