// qt-faststart: takes its two paths percent-encoded, as every program the
// server runs does, and has Debian's qt-faststart move the index of the MP4
// file to its front. Usage: qt-faststart <input> <output>
//
// Debian's program writes nothing (and still succeeds) when the index is at
// the front already; the caller expects the output file either way, so then
// the input is copied as it stands. It writes nothing either for a file that
// is no MP4 at all: that one stays without output, and the run fails.
#include <cstdio>
#include <filesystem>
#include <string>

#include "mp4_boxes.h"
#include "percent.h"
#include "process.h"

namespace {

constexpr const char* kProgram = "/usr/bin/qt-faststart";

// The index (moov) comes before the media data (mdat).
bool indexAtFront(const std::string& path) {
    for (const auto& box : mp4::topLevelBoxes(path)) {
        if (box.type == "moov") return true;
        if (box.type == "mdat") return false;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: qt-faststart <infile.mov> <outfile.mov>\n");
        return 1;
    }
    const std::string in = vx::percentDecode(argv[1]);
    const std::string out = vx::percentDecode(argv[2]);
    std::error_code ec;
    // An output left from an earlier run must not pass for this run's.
    if (in != out) std::filesystem::remove(out, ec);
    os::RunOptions opts;
    opts.output = os::Output::kInherit;
    opts.dieWithParent = true;  // stopped with us, never left writing
    os::ProcessResult r = os::runProcess({kProgram, in, out}, opts);
    if (!r.started) {
        std::fprintf(stderr, "qt-faststart: cannot run %s: %s\n", kProgram, r.error.c_str());
        return 1;
    }
    if (r.exitCode != 0) return r.exitCode > 0 ? r.exitCode : 1;
    if (std::filesystem::exists(out, ec)) return 0;
    if (!indexAtFront(in)) {
        std::fprintf(stderr, "qt-faststart: %s is not an MP4 file\n", in.c_str());
        return 1;
    }
    if (!std::filesystem::copy_file(in, out, std::filesystem::copy_options::overwrite_existing, ec)) {
        std::fprintf(stderr, "qt-faststart: cannot copy to %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
