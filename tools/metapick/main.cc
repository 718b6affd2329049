// metapick: reads the tags of one audio file for the indexer, or writes its
// embedded cover pictures.
//
//   metapick -v                       interface version
//   metapick 0 <file>                 "key: value" tag lines
//   metapick 0 -                      co-process: one path a line on standard
//                                     input, each answer ended by "#end"
//   metapick <n> <file> <base> [max]  cover pictures (n != 0)
//
// Paths arrive percent-encoded, as the server writes every path it hands to
// a tool.

#include "cover_export.h"
#include "crash_guard.h"
#include "tag_lines.h"

#include "coprocess.h"
#include "percent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

constexpr char kUsage[] = "Usage: metapick <type> <input_file> <output_file> <max_count_cover>\n";

int usage() {
    std::fputs(kUsage, stdout);
    return 1;
}

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int run(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "-v") == 0) {
        std::fputs("1\n", stdout);
        return 0;
    }
    if (argc < 3) return usage();

    long type = std::strtol(argv[1], nullptr, 10);
    if (type == 0 && std::strcmp(argv[2], "-") == 0)
        return vx::serveCoprocess(stdin, stdout, metapick::describeFile);
    std::string input = vx::percentDecode(argv[2]);
    if (type == 0) {
        print(metapick::describeFile(input));
        return 0;
    }

    // Cover mode cannot guess where the pictures should go.
    if (argc < 4) return usage();
    std::string outBase = vx::percentDecode(argv[3]);
    long maxCount = argc >= 5 ? std::strtol(argv[4], nullptr, 10) : 1;
    std::string messages;
    bool extracted = metapick::exportCovers(input, outBase, maxCount, messages);
    print(messages);
    if (!extracted) std::fputs("No cover art extracted\n\n", stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    metapick::installCrashGuard();
    try {
        int code = run(argc, argv);
        std::fflush(stdout);
        return code;
    } catch (const std::exception&) {
        std::fflush(stdout);
        metapick::reportCrash();
    }
}
