// The top-level boxes of an MP4/QuickTime file, read from their headers only.
// Every size is checked against the file before it is trusted; a file that is
// not a box structure gives an empty list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace mp4 {

struct Box {
    std::string type;       // four characters
    std::uint64_t offset;   // of its header
    std::uint64_t size;     // header included
};

// At most `limit` boxes, in file order.
std::vector<Box> topLevelBoxes(const std::string& path, size_t limit = 64);

}  // namespace mp4
