/*
 * Reads and edits vx.cnf, a file of lines that each start with a key followed by a blank and a
 * value, bare or in double quotes. Every operation rereads the whole file through ReadLines, which
 * splits it into lines each ending in a newline. Every change writes the whole list back through
 * WriteLines, atomically and with the file's old mode; nothing is held between calls but the path.
 * LineHasKey matches a key only as a whole first word, and ValueOfLine and FormatLine read and
 * build one line's value. CacheSizeGB and CarryOverOldCnf build on these to read the cache limit
 * and to move chosen settings from vx.cnf.old into the new file.
 */
#include "vx_cnf.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"

namespace ctl {

namespace {

// Removes one LF and then one CR, so both LF and CRLF endings are dropped.
std::string withoutLineEnd(std::string s) {
    if (!s.empty() && s.back() == '\n') s.pop_back();
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return s;
}

}  // namespace

bool VxCnf::ReadLines(std::vector<std::string>* out) const {
    std::string text;
    std::vector<std::string>& lines = *out;
    lines.clear();
    // A missing file reads as no lines and counts as success, so SetValue can create the file; any
    // other failure returns false with *out empty.
    if (!ReadWholeFile(path_, &text)) return errno == ENOENT;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        size_t end = nl == std::string::npos ? text.size() : nl;
        // Every line gets a newline, so a last line without one gains it on rewrite; text ending
        // in a newline adds no empty last line, because at then equals the size.
        lines.push_back(text.substr(at, end - at) + "\n");
        at = end + 1;
    }
    return true;
}

bool VxCnf::WriteLines(const std::vector<std::string>& lines) const {
    std::string text;
    for (const auto& l : lines) text += l;
    // An existing file keeps its rights; a new one is the owner's.
    struct stat st {};
    // 07777 keeps the permission, setuid, setgid and sticky bits; a file that cannot be stat'ed is
    // written with 0600.
    mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
    return WriteFileAtomically(path_, text, mode);
}

bool VxCnf::LineHasKey(const std::string& line, const std::string& key) {
    // A prefix match counts only when a blank or a line end follows: key Port matches "Port 80"
    // but not "PortMax 80".
    if (key.empty() || line.compare(0, key.size(), key) != 0) return false;
    if (line.size() == key.size()) return true;
    char next = line[key.size()];
    return next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

std::string VxCnf::ValueOfLine(const std::string& line, const std::string& key, bool quoted) {
    std::string rest = withoutLineEnd(line.substr(std::min(key.size(), line.size())));
    if (!quoted) {
        // The bare value is everything after the first space: "myHostName  box" gives " box" with
        // its leading blank, and a tab separator gives "".
        size_t sp = rest.find(' ');
        return sp == std::string::npos ? std::string() : rest.substr(sp + 1);
    }
    size_t q = rest.find('"');
    if (q == std::string::npos) return {};
    std::string value;
    for (size_t i = q + 1; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '"') break;
        if (c == '\\' && i + 1 < rest.size() && (rest[i + 1] == '\\' || rest[i + 1] == '"')) c = rest[++i];
        value += c;
    }
    return value;
}

bool VxCnf::FormatLine(const std::string& key, const std::string& value, bool quoted, std::string* line) {
    // The length-5 string keeps the NUL in the set; a key with a blank or line break, or a value
    // with a line break or NUL, would not read back as one line, so it is refused.
    if (key.empty() || key.find_first_of(std::string(" \t\r\n\0", 5)) != std::string::npos) return false;
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return false;
    if (!quoted) {
        *line = key + " " + value + "\n";
        return true;
    }
    std::string escaped;
    for (char c : value) {
        // Escapes exactly the two characters ValueOfLine unescapes, so a value round-trips: a"b is
        // written as "a\"b".
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    *line = key + " \"" + escaped + "\"\n";
    return true;
}

std::string VxCnf::GetValue(const std::string& key, bool quoted) const {
    std::vector<std::string> lines;
    // A failed read leaves no lines, so the result is "" just as for an absent key.
    ReadLines(&lines);
    for (const auto& line : lines)
        if (LineHasKey(line, key)) return ValueOfLine(line, key, quoted);
    return {};
}

bool VxCnf::SetValue(const std::string& key, const std::string& value, bool quoted) {
    std::string newLine;
    if (!FormatLine(key, value, quoted, &newLine)) {
        // EINVAL tells the caller that the key or value was refused, not the file.
        errno = EINVAL;
        return false;
    }
    std::vector<std::string> lines;
    if (!ReadLines(&lines)) return false;
    bool replaced = false;
    for (auto& line : lines) {
        // Only the first matching line is replaced; a new key is appended at the end.
        if (LineHasKey(line, key)) {
            line = newLine;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.push_back(newLine);
    return WriteLines(lines);
}

bool VxCnf::ClearKey(const std::string& key) {
    std::vector<std::string> lines;
    if (!ReadLines(&lines)) return false;
    for (auto& line : lines) {
        if (LineHasKey(line, key)) {
            // The line is blanked rather than removed, and only the first match is cleared;
            // nothing is written when the key is absent.
            line = "\n";
            return WriteLines(lines);
        }
    }
    return true;
}

bool VxCnf::HasLineBeginning(const std::string& text) const {
    std::vector<std::string> lines;
    ReadLines(&lines);
    for (const auto& line : lines)
        if (line.compare(0, text.size(), text) == 0) return true;
    return false;
}

int CacheSizeGB(const VxCnf& cnf) {
    std::string v = cnf.GetValue("txCacheMax", false);
    char* end = nullptr;
    errno = 0;
    long long mb = v.empty() ? -1 : std::strtoll(v.c_str(), &end, 10);
    // An empty value, non-numeric or trailing text, an overflow or a negative number all give the
    // default 20; otherwise division truncates, so 25500 gives 25.
    if (v.empty() || errno != 0 || *end != '\0' || mb < 0) return 20;
    // Capped at 2^30, so the cast to int cannot overflow.
    return static_cast<int>(std::min<long long>(mb / 1000, 1 << 30));
}

bool CarryOverOldCnf(const VxCnf& cnf, int* carried) {
    if (carried) *carried = 0;
    VxCnf old(cnf.path() + ".old");
    struct stat st {};
    // No .old file means nothing to carry over, which counts as success.
    if (::stat(old.path().c_str(), &st) != 0) return true;
    // Values (the text after the key's blank) and whole lines.
    const char* valueKeys[] = {"myHostName", "txCacheMax"};
    const char* lineKeys[] = {"ffmpegCfg", "BrenlaDataDIR", "vxSessionTTL"};
    std::vector<std::pair<std::string, std::string>> kept;  // key, whole new line
    std::vector<std::string> oldLines, lines;
    if (!old.ReadLines(&oldLines) || !cnf.ReadLines(&lines)) return false;
    for (const auto& line : oldLines) {
        // A value key needs a following space and is rebuilt from the text after it; only its
        // first occurrence in the old file counts.
        for (const char* k : valueKeys)
            if (line.compare(0, std::string(k).size() + 1, std::string(k) + " ") == 0 &&
                std::none_of(kept.begin(), kept.end(), [&](auto& p) { return p.first == k; }))
                kept.emplace_back(k, std::string(k) + " " + line.substr(std::string(k).size() + 1));
        // Line keys copy the whole old line as it is, again only the first occurrence.
        for (const char* k : lineKeys)
            if (VxCnf::LineHasKey(line, k) &&
                std::none_of(kept.begin(), kept.end(), [&](auto& p) { return p.first == k; }))
                kept.emplace_back(k, line);
    }
    for (const auto& [key, newLine] : kept) {
        bool found = false;
        // Unlike SetValue, this replaces every matching line in the new file, duplicates included.
        for (auto& line : lines) {
            if (VxCnf::LineHasKey(line, key)) {
                line = newLine;
                found = true;
            }
        }
        // A setting the new file lacks would be lost (the data location among them).
        if (!found) lines.push_back(newLine);
    }
    // With nothing kept there is no rewrite, but the .old file is still removed.
    if (!kept.empty() && !cnf.WriteLines(lines)) return false;
    if (::unlink(old.path().c_str()) != 0) return false;
    // carried stays 0 unless the .old file was removed; an old file with myHostName and
    // BrenlaDataDIR lines gives 2.
    if (carried) *carried = static_cast<int>(kept.size());
    return true;
}

}  // namespace ctl
