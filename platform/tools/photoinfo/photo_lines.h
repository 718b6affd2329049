// The "Label : value" lines photoinfo prints for one picture, with the labels
// the indexer's photo map reads.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace photoinfo {

// The lines for the picture at path (a local file name), each ended by '\n';
// nullopt when the file is missing or no picture (a video is no picture).
// A picture without metadata still gives its "Image size" line.
std::optional<std::string> describePhoto(const std::string& path);

// A value as it goes on its line: control bytes become blanks, blanks at
// either end go, and the rest is cut to 127 bytes on a character boundary
// (the indexer keeps no more).
std::string lineValue(std::string_view value);

}  // namespace photoinfo
