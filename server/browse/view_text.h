// Text the music and photo views take from clients or from their own
// grouping statements: the date macros of a filter, the group expressions of
// jtg and jag, and the joined lists that view rows carry.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Rewrites the date macros of a client filter: "@y.<col>", "@m.<col>" and
// "@d.<col>" (a column name of a letter then letters or digits, the whole
// macro shorter than 31 characters) become
// substr(date(<col>,"unixepoch"),1,<4|7|11>), followed by the character that
// ended the name. A macro that breaks off is copied unchanged; one that runs
// to the end of the filter is rewritten as well.
std::string expandDateMacros(std::string_view filter);

// True for the expressions jtg and jag may group by: a column of fi ("m",
// "p4", ...) or one of the server's SQL functions applied to one ("f1(f)",
// "ao(p2)"). Nothing else reaches their statements.
bool validGroupExpression(std::string_view expr);

// Calls fn for each piece of `list` split at `sep`; pieces longer than
// maxLength are skipped (a cut piece would name another item).
void forEachListPiece(std::string_view list, char sep, size_t maxLength,
                      const std::function<void(std::string_view)>& fn);

// One element of a joined list: "<vol>x<row>x<n1>x...x<nk>", then "x<ext>"
// when the statement joins an extension; numbers are decimal, as SQL writes
// them.
struct VideoElement {
    uint32_t vol = 0;
    int64_t row = 0;
    std::vector<double> values;  // n1..nk
    std::string ext;             // "" when the file has none
};
// False when the element does not hold vol, row and `count` further numbers.
bool parseVideoElement(std::string_view text, size_t count, VideoElement* out);

// A duration above ten hours is a bad probe: it counts as half an hour.
double cappedDuration(double seconds);

// The item id of a file: ".f<vol>x<row>" in hexadecimal, then `ext`.
std::string fileItemId(uint32_t vol, int64_t row, std::string_view ext = {});

// `text` cut to at most maxBytes without splitting a UTF-8 character.
std::string_view cutUtf8(std::string_view text, size_t maxBytes);
