// Turns a command line of the customised ffmpeg that the server speaks into
// one for Debian's /usr/bin/ffmpeg, and says what the front must do around
// that run (watch a control object, write statistics files, or probe).
//
// Paths: an argument is a path when it is the value of -i, -movstats_file or
// -flvstats_file, or an output (an argument that is neither an option nor an
// option's value). Paths arrive percent-encoded (vx::percentEncode) and are
// decoded; every other argument passes as it stands. "-" stays standard
// output.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fffront {

inline constexpr const char* kFfmpegProgram = "/usr/bin/ffmpeg";
inline constexpr const char* kFfprobeProgram = "/usr/bin/ffprobe";

struct Input {
    std::string path;    // decoded
    std::string format;  // the -f given before it, if any
};

// An FLV output the front writes itself, so that it can drop the file header
// of a stream that starts at a byte position and note where key frames are.
struct FlvOutput {
    bool active = false;
    size_t pathArg = 0;       // index in Plan::args of the output (replaced by a pipe)
    std::string path;         // decoded output path; "-" is standard output
    std::string statsFile;    // decoded; empty: no key-frame list
    bool dropHeader = false;  // the reader already has a header (start position > 0)
    double startSeconds = 0;  // media time of the first frame written
};

struct Plan {
    std::vector<std::string> args;  // for /usr/bin/ffmpeg, without the program name
    std::vector<Input> inputs;
    int outputCount = 0;
    bool readsStdin = false;        // an input is "-" or "pipe:0"

    bool hasControl = false;        // -smstats N
    int controlId = 0;
    std::string movstatsFile;       // -movstats_file (decoded)
    FlvOutput flv;
    std::vector<std::string> notes; // options dropped, for standard error

    // -i without any output: print the stream description.
    bool isProbe() const { return !inputs.empty() && outputCount == 0; }
    // Anything the front must do while ffmpeg runs; otherwise it just execs it.
    bool needsWatch() const { return hasControl || !movstatsFile.empty() || flv.active; }
};

struct Environment {
    // Called at most once, and only when -use_gpu asks for a hardware encoder
    // and an output encodes with libx264: whether one can be used.
    std::function<bool()> hardwareH264;
};

inline constexpr const char* kHardwareDevice = "/dev/dri/renderD128";

Plan planCommand(const std::vector<std::string>& argv, const Environment& env = {});

}  // namespace fffront
