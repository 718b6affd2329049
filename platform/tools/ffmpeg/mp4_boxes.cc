#include "mp4_boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "box.h"

namespace mp4 {

std::vector<Box> topLevelBoxes(const std::string& path, size_t limit) {
    std::vector<Box> boxes;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return boxes;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return boxes;
    }
    const std::uint64_t fileSize = st.st_size;
    std::uint64_t pos = 0;
    while (boxes.size() < limit && pos + 8 <= fileSize) {
        unsigned char h[nalcut::kMaxBoxHeader];
        const size_t have = size_t(std::min<std::uint64_t>(sizeof h, fileSize - pos));
        if (::pread(fd, h, have, pos) != ssize_t(have)) break;
        // A 64-bit size cut off by the end of the file ends the list; sizes
        // that cannot be (checked by the start cut's reader) void it.
        if (h[0] == 0 && h[1] == 0 && h[2] == 0 && h[3] == 1 && have < 16) break;
        bool printable = true;
        for (int i = 4; i < 8; ++i) printable = printable && h[i] >= 0x20 && h[i] < 0x7f;
        nalcut::BoxHeader b;
        if (!printable || !nalcut::readBoxHeader(h, have, fileSize - pos, &b)) {
            boxes.clear();  // not a box structure after all
            break;
        }
        boxes.push_back({nalcut::fourccText(b.type), pos, b.size});
        pos += b.size;
    }
    ::close(fd);
    return boxes;
}

}  // namespace mp4
