// A tool kept running as a co-process: the server writes one request line
// to its standard input and reads its answer lines up to an end-marker line.
// Starting a process costs more than most tool runs themselves (a tag read
// is 0.5 ms, a process start 2 ms), so a walk over many files asks one
// running tool instead of starting one per file.
//
// A tool that dies, hangs past the per-request limit or answers garbage is
// killed; the request fails (an empty answer) and the next request starts
// a fresh one, so a hostile file costs one request, never the server.
//
// Thread-safe: one request at a time per co-process (callers wait).
#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "process.h"

class VXCoTool {
public:
    // argv: the program and its arguments (the last one usually "-" for
    // "paths from standard input"); marker: the line that ends an answer.
    VXCoTool(std::vector<std::string> argv, std::string marker, std::chrono::milliseconds limit);
    ~VXCoTool();
    VXCoTool(const VXCoTool&) = delete;
    VXCoTool& operator=(const VXCoTool&) = delete;

    // Sends `line` (no line break inside) and returns true with the answer
    // lines (each ending in '\n', the marker left out) in *answer. False
    // when the tool could not be started, died or ran past the limit.
    bool ask(const std::string& line, std::string* answer);
    // Ends the running tool (it starts again on the next ask).
    void stop();
    // How many times a tool was started; for tests and the log.
    unsigned starts() const;

private:
    bool startLocked();
    void stopLocked();
    bool readAnswerLocked(std::string* answer);

    const std::vector<std::string> argv_;
    const std::string marker_;
    const std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    os::Process proc_;
    std::string pending_;  // bytes read past the last answer
    unsigned starts_ = 0;
};
