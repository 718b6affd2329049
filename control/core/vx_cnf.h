// The server's configuration file vx.cnf as the control application edits
// it: a list of lines, each "key value" or "key \"quoted value\"", or a "#"
// directive. Every call reads the whole file; every change rewrites it whole
// (a temporary file renamed over it, so a crash leaves the old or the new
// file, never a truncated one).
//
// A key names a line when the line begins with it and a blank, a tab or the
// line's end follows: "txCacheMax" never matches "txCacheMaxOld 5".
// Quoted values are written with \" and \\ for a double quote and a
// backslash (the server's reader undoes both); values holding a line break
// or NUL are refused, since they would add a line.
#pragma once
#include <string>
#include <vector>

namespace ctl {

class VxCnf {
public:
    explicit VxCnf(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }

    // The value of the first line of `key`; "" when there is none (or no file).
    std::string GetValue(const std::string& key, bool quoted) const;
    // Replaces the first line of `key` (or appends one) and rewrites the
    // file. False (file unchanged) on a refused value or a failed write.
    bool SetValue(const std::string& key, const std::string& value, bool quoted);
    // Empties the first line of `key`; true also when there is none.
    bool ClearKey(const std::string& key);
    // A line begins with `text` (a plain prefix, e.g. "testBase").
    bool HasLineBeginning(const std::string& text) const;

    // The lines as the file holds them, each ending in "\n" (a last line
    // without one gets it). A missing file has none; false when the file is
    // there but cannot be read (a change must then not rewrite it).
    bool ReadLines(std::vector<std::string>* lines) const;
    bool WriteLines(const std::vector<std::string>& lines) const;

    // Does `line` set `key`?
    static bool LineHasKey(const std::string& line, const std::string& key);
    // The line that SetValue writes; false when the value cannot be written.
    static bool FormatLine(const std::string& key, const std::string& value, bool quoted, std::string* line);
    // The value of a line of the key (its text after the key).
    static std::string ValueOfLine(const std::string& line, const std::string& key, bool quoted);

private:
    std::string path_;
};

// The cache size in whole gigabytes: txCacheMax / 1000, 20 when the line is
// missing, empty or not a number.
int CacheSizeGB(const VxCnf& cnf);

// After an update: when "vx.cnf.old" lies beside `cnf`, the owner's values
// of myHostName, txCacheMax, ffmpegCfg, BrenlaDataDIR and vxSessionTTL are
// carried into vx.cnf (replacing the new file's lines of those keys, or
// appended when it has none) and vx.cnf.old is deleted once vx.cnf is
// written. Returns false when vx.cnf could not be written (vx.cnf.old kept
// for the next try); true otherwise, also when there was nothing to do.
// *carried receives the number of lines taken over.
bool CarryOverOldCnf(const VxCnf& cnf, int* carried = nullptr);

}  // namespace ctl
