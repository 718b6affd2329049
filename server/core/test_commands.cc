/*
 * Registers console commands that query a database, total file sizes, remove folders and filter
 * the log. Arguments are split word by word with splitFirst. findDb maps a word to the temporary
 * database, a volume number or a mount point, and keeps the mount referenced while it is used.
 * printRows runs the SQL and formats each row in one of three styles. Most commands print through
 * tlog; tdbo writes its output to a file instead.
 */
#include "test_commands.h"

#include <cstdlib>
#include <fstream>
#include <sqlite3.h>
#include <string>

#include "console.h"
#include "files.h"
#include "log.h"
#include "mount.h"
#include "sql.h"
#include "tmp_tables.h"

namespace {

// Splits "word rest of line" at the first blank or tab.
std::pair<std::string, std::string> splitFirst(const std::string& line) {
    // Example: "3 select x" gives {"3", "select x"}; "lsvol" with no blank gives {"lsvol", ""}; "x
    // " gives {"x", ""}.
    size_t end = line.find_first_of(" \t");
    if (end == std::string::npos) return {line, ""};
    size_t rest = line.find_first_not_of(" \t", end);
    return {line.substr(0, end), rest == std::string::npos ? "" : line.substr(rest)};
}

// The database named by a console word: "0" the temporary one, a number a
// volume, a word starting with '/' a mount point. Holds the volume's reference.
struct NamedDb {
    sqlite3* db = nullptr;
    VXMountRef mt;
};

// Returns an empty db (and logs it) when the word names nothing, so each caller must check n.db.
NamedDb findDb(const std::string& word) {
    NamedDb n;
    if (word == "0") {
        n.db = vxTMPDB;
    } else if (!word.empty() && word[0] == '/') {
        n.mt = findVXMountByMountPoint(word);
    } else {
        char* end = nullptr;
        // Base 0 also accepts "0x10" or octal. Trailing characters are rejected, and volume 0 is
        // rejected because "0" was already taken as the temporary database.
        unsigned long vol = std::strtoul(word.c_str(), &end, 0);
        if (end && *end == '\0' && vol) n.mt = findVXMount(static_cast<uint32_t>(vol));
    }
    // The db pointer comes from the mount; keeping mt in NamedDb holds that mount referenced while
    // the pointer is in use.
    if (n.mt) n.db = n.mt->db;
    if (!n.db) tlog("no such database: %s", word.c_str());
    return n;
}

enum class RowStyle { Bars, Named, Insert };

// Runs sql on db and writes its rows, one a line; returns the row count.
int printRows(sqlite3* db, const std::string& sql, RowStyle style, std::string* out) {
    VXSQL q;
    // A non-zero result means the statement failed to prepare; -1 tells callers no rows were read.
    if (vxBeginSQL(&q, db, "%s", sql.c_str())) {
        *out += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
        return -1;
    }
    int rows = 0, step;
    // A step of 1 is a row. A negative step is an error, reported after the rows already written,
    // and the count of those rows is still returned.
    while ((step = vxStepSQL(&q)) == 1) {
        ++rows;
        std::string line;
        if (style == RowStyle::Insert) {
            std::string names, values;
            for (int c = 0; c < q.columns(); ++c) {
                names += std::string(c ? "," : "") + q.name(c);
                values += c ? "," : "";
                if (q.isNull(c)) values += "NULL";
                else values += vx::format("'%Q'", q.text(c));
            }
            // The table name is always "fi", whatever the query read from. NULL columns stay
            // unquoted, so they load back as NULL.
            line = "insert into fi (" + names + ") values (" + values + ");";
        } else {
            for (int c = 0; c < q.columns(); ++c) {
                // Named style puts "|" before every column, the first too: "|a:\"1\"|b:\"2\"".
                if (style == RowStyle::Named) line += vx::format("|%s:%J", q.name(c), q.text(c));
                else line += std::string(c ? "|" : "") + q.text(c);
            }
        }
        *out += line + "\n";
    }
    if (step < 0) *out += "error: " + std::string(sqlite3_errmsg(db)) + "\n";
    return rows;
}

void tdbLike(const std::string& rest, RowStyle style) {
    auto [word, sql] = splitFirst(rest);
    if (word == "lsvol") {
        VXPKT mp;
        lsVol(&mp);
        tlog("%s", mp.c_str());
        return;
    }
    NamedDb n = findDb(word);
    if (!n.db || sql.empty()) return;
    std::string out;
    int rows = printRows(n.db, sql, style, &out);
    // A failed statement is shown as 0 rows, after its error line.
    tlog("%s%d rows", out.c_str(), rows < 0 ? 0 : rows);
}

bool isProgressOrError(const std::string& line) {
    // "time,level,..." with a level of at most 2 and a first field of at most 32 characters.
    size_t c1 = line.find(',');
    // Example: "12:00,2,x" has c1=5 and level "2", so it is kept; "t,10,x" has level 10 above 2;
    // "t,,x" has an empty level, so it is dropped.
    if (c1 == std::string::npos || c1 > 32) return false;
    size_t c2 = line.find(',', c1 + 1);
    std::string level = line.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
    if (level.empty() || level.size() > 2) return false;
    for (char ch : level)
        if (ch < '0' || ch > '9') return false;
    return std::atoi(level.c_str()) <= 2;
}

}  // namespace

void addTestCommands() {
    vxRegTestCmd("tdb", [](auto&, const std::string& rest) { tdbLike(rest, RowStyle::Bars); },
                 "tdb lsvol | tdb <vol|/mount point|0> <sql>");
    vxRegTestCmd("tdb2", [](auto&, const std::string& rest) { tdbLike(rest, RowStyle::Named); },
                 "tdb2 <vol|/mount point|0> <sql>: columns as |name:\"value\"");
    vxRegTestCmd(
        "tdbo",
        [](auto&, const std::string& rest) {
            auto [file, more] = splitFirst(rest);
            auto [word, sql] = splitFirst(more);
            NamedDb n = findDb(word);
            // The output goes to the file, error lines included, with no row count; the file is
            // written only when a database, a file name and SQL were all given.
            if (!n.db || file.empty() || sql.empty()) return;
            std::string out;
            printRows(n.db, sql, RowStyle::Bars, &out);
            std::ofstream(file, std::ios::binary) << out;
        },
        "tdbo <outfile> <vol> <sql>");
    vxRegTestCmd(
        "dumpfi",
        [](auto&, const std::string& rest) {
            auto [word, sql] = splitFirst(rest);
            NamedDb n = findDb(word);
            if (!n.db || sql.empty()) return;
            std::string out;
            printRows(n.db, sql, RowStyle::Insert, &out);
            tlog("%s", out.c_str());
        },
        "dumpfi <vol> <sql>: rows as insert statements");
    vxRegTestCmd("dumpTmpTables", [](auto&, auto&) { dumpTmpTables(); }, "the kept result tables");
    vxRegTestCmd(
        "lastinsertrowid",
        [](const std::vector<std::string>& w, auto&) {
            // Only the first word is used; with no words, the lookup of "" fails and logs it.
            NamedDb n = findDb(w.empty() ? "" : w[0]);
            if (n.db) tlog("%Ld", vxLastInsertRowId(n.db));
        },
        "lastinsertrowid <vol>");
    vxRegTestCmd(
        "dufiles",
        [](auto&, const std::string& prefix) {
            // Files whose full path begins with the prefix, in the prefix's folder.
            size_t slash = prefix.rfind('/');
            // Examples: "/a/b" lists "/a", "/b" lists "/", and "b" lists ".".
            std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : prefix.substr(0, slash);
            LsDirOptions opts;
            opts.maxDepth = 0;
            opts.hidden = true;
            opts.skipTdb = false;
            uint64_t total = 0;
            auto d = lsdirBegin(folder, opts);
            LsDirEntry e;
            while (lsdirNext(d.get(), &e))
                if (!e.isDir && e.path.compare(0, prefix.size(), prefix) == 0) total += e.size;
            tlog("%Lu", total);
        },
        "dufiles <path prefix>: bytes in files with that prefix");
    vxRegTestCmd("dudir", [](auto&, const std::string& dir) { tlog("%Lu", vxDiskUsage(dir)); },
                 "dudir <folder>: bytes below a folder");
    vxRegTestCmd(
        "rmdir", [](auto&, const std::string& dir) { tlog("%s", vxDeletePath(dir) ? "ok" : "failed"); },
        "rmdir <folder>: removes a folder tree");
    vxRegTestCmd(
        "logs",
        [](auto&, auto&) {
            // The older ".1" file is read first so the lines come out in time order; a missing
            // file just yields nothing.
            for (const std::string& file : {vxLogPath() + ".1", vxLogPath()}) {
                std::ifstream in(file);
                std::string line;
                while (std::getline(in, line))
                    if (line.size() <= 4096 && isProgressOrError(line)) tlog("%s", line.c_str());
            }
        },
        "logs: lines of level 0 to 2 of the last two log files");
}
