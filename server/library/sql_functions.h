// The SQL functions the server adds to its databases: path pieces, index
// letters, sort keys and picture sizes, used by listings and views.
//
// Each takes one argument; a call with any other count yields NULL. Text is
// UTF-8. "Letter" means a Unicode letter of the decoded first character, and
// upper case is its Unicode upper case (so "é..." gives "É"), taken from the
// C.UTF-8 character tables whatever the process locale is; if those tables
// are missing, only ASCII letters count. Bytes that are not valid UTF-8 are
// treated as single non-letters and copied as they are.
//
//   dn(x)  text before the last '/' of x's first 4095 bytes, "" when none
//   fn(x)  text after the last '/', all of x when none
//   f1(x)  first character of fn(x) upper-cased when a letter, else "#"
//   a1(x)  first character of x upper-cased when a letter, else "#"
//   sn(x)  x without a leading "a " or "the " article ("" for non-text)
//   s1(x)  first character of sn(x) upper-cased when a letter, else "#"
//   ao(x)  sort key: letters upper-cased, "~" before a leading digit, "~~"
//          before any other leading character; at most 255 characters;
//          "~" for empty or non-text x. Accented Latin letters are keyed by
//          their base letter ("Émile" as "EMILE", "Æ" as "AE") so that they
//          sort among the letters and not after the "~" keys; letters of
//          other scripts are upper-cased as they are.
//   iw(x)  first whole number of "3264 x 2448" (blanks, 'x', 'X' separate)
//   ih(x)  second such number; both 0 when missing or x is not text
//   sa(x)  1 when x is text naming a single artist (no " with ", " feat. ",
//          "/", ";" ...), else 0
// dn and fn give NULL for non-text x (numbers and blobs are not text).
#pragma once
#include <string>
#include <string_view>

struct sqlite3;

// Registers the functions on a connection; SQLITE_OK (0) or the SQLite code
// of the first registration that failed.
int vxAddSqliteExt(sqlite3* db);

// The same rules for callers outside SQL.
std::string_view vxStripArticle(std::string_view x);
std::string vxSortKey(std::string_view x);
// The first character upper-cased when it is a letter, else "#".
std::string vxIndexLetter(std::string_view x);
