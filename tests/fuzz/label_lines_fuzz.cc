// The indexer's reading of tool output: label lines, lengths, picture times
// and the label maps, on arbitrary bytes (a tool prints what a file holds).
#include <cstdint>
#include <string>
#include <string_view>

#include "label_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    forEachLabelLine(text, [](std::string_view label, std::string_view value) {
        if (label.size() > kMaxToolLine || value.size() > kMaxToolLine) __builtin_trap();
        int column = tagLabelColumn(label);
        if (column >= 0 && std::string_view(propColumnName(column)).size() != 2) __builtin_trap();
        photoLabelColumn(label);
        parseLengthSeconds(value);
        parsePhotoTime(value);
    });
    parseLengthSeconds(text);
    parsePhotoTime(text);
    propColumnIndex(text);
    return 0;
}
