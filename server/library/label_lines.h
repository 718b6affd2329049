// Reading the lines the indexer's tools print: "label: value" (the tag
// tool) and "Label   : value" (the photo-metadata tool), and the maps from
// a label to the fi column that keeps its value.
#pragma once
#include <cstdint>
#include <functional>
#include <string_view>

// The longest line a tool may print; the rest of a longer line is dropped.
inline constexpr size_t kMaxToolLine = 4351;

// Calls fn(label, value) for every line of `text` that holds a ':'. The
// label is the text before the first ':' without trailing blanks and tabs;
// the value follows the blanks and tabs after the ':' and runs to the end
// of the line (a final '\r' dropped). Lines without ':' are skipped.
void forEachLabelLine(std::string_view text,
                      const std::function<void(std::string_view label, std::string_view value)>& fn);

// Seconds of a length written "h:m:s", "m:s" or "s" (up to three numbers
// separated by ':'); 0 when the text holds no number.
uint32_t parseLengthSeconds(std::string_view text);

// Seconds since 1970 of a picture time "YYYY:MM:DD HH:MM:SS" (read as UTC;
// '-' also separates the date); 0 or less when the text is no such time.
int64_t parsePhotoTime(std::string_view text);

// The property column ("p1".."pp" as 0..24) of a tag-tool label, or -1.
int tagLabelColumn(std::string_view label);
// The same for a photo-metadata label, or -1. "Image orientation" is no
// column (it goes into the flag bits): -1.
int photoLabelColumn(std::string_view label);

// Property column index (0..24) of a column name "p1".."p9", "pa".."pp",
// and back.
int propColumnIndex(std::string_view name);
const char* propColumnName(int index);
