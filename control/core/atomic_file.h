// Whole-file writes that never leave a half-written file behind.
#pragma once
#include <string>
#include <sys/types.h>

namespace ctl {

// Writes `text` to a hidden name beside `path`, flushes it to the disk and
// renames it over `path`, which therefore holds either the old or the new
// bytes after a crash. The file gets `mode`; false (errno set, `path`
// untouched) on any failure.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode);

// The whole file into *text; false when it cannot be read (errno set).
bool ReadWholeFile(const std::string& path, std::string* text);

}  // namespace ctl
