// photoinfo: prints the metadata of a photo for the indexer, one
// "Label : value" line each, with the labels of its photo map.
//
//   photoinfo <file>   the lines of one file; exit 1 when it is no picture
//   photoinfo -        co-process: one path a line on standard input, each
//                      answer ended by "#end" (see coprocess.h)
//
// Paths arrive percent-encoded, as the server writes every path it hands a
// tool.
#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <cstring>

#include "coprocess.h"
#include "percent.h"
#include "photo_lines.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: photoinfo <file> | photoinfo -\n", stderr);
        return 2;
    }
    // exiv2 reports broken files on standard error by itself; the reader
    // wants our lines only.
    Exiv2::LogMsg::setHandler(nullptr);
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);

    if (std::strcmp(argv[1], "-") == 0) {
        return vx::serveCoprocess(stdin, stdout, [](const std::string& path) {
            return photoinfo::describePhoto(path).value_or(std::string());
        });
    }
    std::optional<std::string> lines = photoinfo::describePhoto(vx::percentDecode(argv[1]));
    if (!lines) return 1;
    std::fwrite(lines->data(), 1, lines->size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
