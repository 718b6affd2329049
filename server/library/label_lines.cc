/*
 * Splits tool output into label and value pairs, and maps labels to property columns.
 * forEachLabelLine feeds each pair to a callback. The callback can find a column index with
 * tagLabelColumn or photoLabelColumn, which resolve through the same name table that
 * propColumnIndex searches. parseLengthSeconds and parsePhotoTime turn a value into seconds. Every
 * lookup is a linear scan over a constant table.
 */
#include "label_lines.h"

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

struct LabelColumn {
    const char* label;
    const char* column;
};

constexpr LabelColumn kTagLabels[] = {
    {"title", "p1"},  {"artist", "p2"},       {"album", "p3"},        {"year", "p4"},
    {"comment", "p5"}, {"track", "p6"},       {"genre", "p7"},        {"bitrate", "p8"},
    {"sample rate", "p9"}, {"channels", "pa"}, {"length", "pb"},      {"album artist", "pc"},
    {"disc", "pd"},   {"totaldisc", "pe"},
};

// "Camera make" is what the tool prints; a label that never matches would
// leave every photo without its maker.
constexpr LabelColumn kPhotoLabels[] = {
    {"Image size", "p1"},       {"Camera make", "p2"},        {"Camera model", "p3"},
    {"Image timestamp", "p4"},  {"Exposure time", "p5"},      {"Aperture", "p6"},
    {"Exposure bias", "p7"},    {"Flash", "p8"},              {"Flash bias", "p9"},
    {"Focal length", "pa"},     {"Subject distance", "pb"},   {"ISO speed", "pc"},
    {"Exposure mode", "pd"},    {"Metering mode", "pe"},      {"Macro mode", "pf"},
    {"Image quality", "pg"},    {"White balance", "ph"},      {"GPS latitude ref", "pi"},
    {"GPS latitude", "pj"},     {"GPS longtitude ref", "pk"}, {"GPS longtitude", "pl"},
    {"GPS altitude ref", "pm"}, {"GPS altitude", "po"},       {"GPS timestamp", "pp"},
};

// The position in this array is the column index, so "pa" is 9 and "pp" is 24.
constexpr const char* kPropNames[25] = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9",
                                        "pa", "pb", "pc", "pd", "pe", "pf", "pg", "ph", "pi",
                                        "pj", "pk", "pl", "pm", "pn", "po", "pp"};

template <size_t N>
int lookup(const LabelColumn (&table)[N], std::string_view label) {
    // Labels match exactly, case included, so "Title" finds nothing in the tag table.
    for (const auto& row : table)
        if (label == row.label) return propColumnIndex(row.column);
    return -1;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void forEachLabelLine(std::string_view text,
                      const std::function<void(std::string_view, std::string_view)>& fn) {
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // The line is cut to kMaxToolLine before the '\r' and ':' checks, so a ':' beyond the
        // limit makes the line count as having none.
        if (line.size() > kMaxToolLine) line = line.substr(0, kMaxToolLine);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view label = line.substr(0, colon);
        while (!label.empty() && isBlank(label.back())) label.remove_suffix(1);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && isBlank(value.front())) value.remove_prefix(1);
        fn(label, value);
    }
}

uint32_t parseLengthSeconds(std::string_view text) {
    uint64_t parts[3] = {0, 0, 0};
    int count = 0;
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    while (count < 3) {
        size_t start = i;
        uint64_t v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v < 100000000) v = v * 10 + (text[i++] - '0');
        if (i == start) break;
        parts[count++] = v;
        if (i >= text.size() || text[i] != ':') break;
        ++i;
    }
    uint64_t seconds = 0;
    // Each earlier number is the larger unit: {h,m,s} folds as (h*60+m)*60+s.
    for (int k = 0; k < count; ++k) seconds = seconds * 60 + parts[k];
    // Values above 32 bits saturate at 0xFFFFFFFF instead of wrapping.
    return seconds > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(seconds);
}

int64_t parsePhotoTime(std::string_view text) {
    int v[6];
    size_t i = 0;
    for (int k = 0; k < 6; ++k) {
        // Before the first number only spaces are skipped; later, ':', '-' and 'T' also count as
        // separators. So both "YYYY-MM-DDTHH:MM:SS" and "YYYY:MM:DD HH:MM:SS" read.
        while (i < text.size() && (text[i] == ' ' || (k > 0 && (text[i] == ':' || text[i] == '-' || text[i] == 'T'))))
            ++i;
        size_t start = i;
        long n = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4) n = n * 10 + (text[i++] - '0');
        if (i == start) return 0;
        v[k] = static_cast<int>(n);
    }
    // Out-of-range fields give 0 instead of reaching timegm; seconds may be 60.
    if (v[0] < 1900 || v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
        return 0;
    std::tm tm{};
    tm.tm_year = v[0] - 1900;
    tm.tm_mon = v[1] - 1;
    tm.tm_mday = v[2];
    tm.tm_hour = v[3];
    tm.tm_min = v[4];
    tm.tm_sec = v[5];
    // timegm reads tm as UTC, so the server's time zone does not shift the result.
    return static_cast<int64_t>(timegm(&tm));
}

int tagLabelColumn(std::string_view label) { return lookup(kTagLabels, label); }
int photoLabelColumn(std::string_view label) { return lookup(kPhotoLabels, label); }

int propColumnIndex(std::string_view name) {
    for (int i = 0; i < 25; ++i)
        if (name == kPropNames[i]) return i;
    return -1;
}

// An index outside 0..24 gives an empty name, not null.
const char* propColumnName(int index) { return index >= 0 && index < 25 ? kPropNames[index] : ""; }
