// The files that hand other people's text to outside scripts: one
// key="value" line per value, every value %W-encoded (percent.h), so no
// quote, newline, "$" or backquote reaches a script as itself. Scripts read
// the values as data and decode them; they never source the file.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

// The %W form of text, at most maxEncoded characters: the cut falls between
// whole characters (never inside an escape or a UTF-8 sequence).
std::string datValue(std::string_view text, size_t maxEncoded = std::string::npos);
// Text cut to at most maxBytes bytes between whole UTF-8 characters.
std::string utf8Cut(std::string_view text, size_t maxBytes);
// One line: key="<value>"\n (value as datValue gives it).
std::string datLine(std::string_view key, std::string_view text, size_t maxEncoded = std::string::npos);
// The key="value" lines of a file's text, values decoded; other lines are
// skipped; a key given twice keeps its first value.
std::map<std::string, std::string> readDatText(std::string_view text);
