// The server log: one line per call, "time,level,message", where the message
// is a comma-separated record whose first word is a topic ("tdb,open,...").
// Levels: 1 errors and notable events, 2 progress, 3 diagnostics. Lines above
// the threshold are dropped. Thread-safe; each line is written whole.
#pragma once
#include <string>

// Opens (appends to) the log file. Until then lines go to standard error.
bool vxLogOpen(const std::string& path);
void vxLogClose();
const std::string& vxLogPath();

void vxSetLogLevel(int level);
int vxLogLevel();

void plog(int level, const char* fmt, ...);
// To the console (standard output), one line, not to the log file.
void tlog(const char* fmt, ...);

// The log grows to this many bytes before it is moved to "<name>.1".
constexpr long kLogRotateBytes = 16L << 20;
