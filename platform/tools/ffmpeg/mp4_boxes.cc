#include "mp4_boxes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        unsigned char h[16];
        if (::pread(fd, h, 8, pos) != 8) break;
        std::uint64_t size = std::uint64_t(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3];
        std::uint64_t header = 8;
        if (size == 1) {  // 64-bit size after the type
            if (pos + 16 > fileSize || ::pread(fd, h + 8, 8, pos + 8) != 8) break;
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | h[i];
            header = 16;
        } else if (size == 0) {
            size = fileSize - pos;  // runs to the end of the file
        }
        bool printable = true;
        for (int i = 4; i < 8; ++i) printable = printable && h[i] >= 0x20 && h[i] < 0x7f;
        if (!printable || size < header || size > fileSize - pos) {
            boxes.clear();  // not a box structure after all
            break;
        }
        boxes.push_back({std::string(reinterpret_cast<char*>(h + 4), 4), pos, size});
        pos += size;
    }
    ::close(fd);
    return boxes;
}

}  // namespace mp4
