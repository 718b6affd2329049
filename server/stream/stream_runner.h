// How stream encodes run: our ffmpeg front writing a transport stream into
// the segmenter, joined by a pipe in one process group. Behind an interface
// so a test can make a pipeline fail, hang or write garbage.
#pragma once
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

struct StreamPipe {
    std::vector<std::string> encoder;    // argv, [0] the program's path
    std::vector<std::string> segmenter;  // argv, reads the encoder's output; empty: the encoder writes a file
};

class StreamRunner {
public:
    virtual ~StreamRunner() = default;
    // Runs the pipeline to its end. `onStart` gets its process group once it
    // runs. Returns 0 when both programs ended well, else non-zero.
    virtual int run(const StreamPipe& pipe, const std::function<void(pid_t group)>& onStart) = 0;
};

StreamRunner& streamRunner();
// For tests: replaces the runner; null puts the real one back.
void setStreamRunner(StreamRunner* runner);

// Both argument vectors for the log: "a b c | d e".
std::string joinPipe(const StreamPipe& pipe);
