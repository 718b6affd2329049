// Co-process mode of the tools that describe one file (metapick, photoinfo):
// the indexer keeps one tool running and hands it a path a line on standard
// input instead of starting a process for every file.
//
// Protocol: each input line is one %W-encoded path. The tool answers with the
// very lines its one-shot run prints for that file, then the line "#end", and
// flushes, so the reader knows where the answer stops without waiting for the
// process to end. A file it cannot read gives no lines before "#end"; so does
// a line longer than kCoprocMaxLine bytes (the line end not counted) or an
// empty one. The end of input ends the tool with exit code 0.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

namespace vx {

inline constexpr char kCoprocEnd[] = "#end\n";
inline constexpr size_t kCoprocMaxLine = 8192;

// Answers every line of `in` until its end, on `out`. describe gets the
// decoded path and returns the lines for it, each ended by '\n'. A trailing
// CR is dropped from each line. Returns 0 at the end of input, 1 when `out`
// can no longer be written (the reader went away).
int serveCoprocess(std::FILE* in, std::FILE* out,
                   const std::function<std::string(const std::string& path)>& describe);

// The same for tools whose request line holds several words (each word
// %W-encoded, words separated by one blank): `answer` gets the raw line.
int serveCoprocessLines(std::FILE* in, std::FILE* out,
                        const std::function<std::string(const std::string& line)>& answer);

}  // namespace vx
