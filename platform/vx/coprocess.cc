#include "coprocess.h"

#include "percent.h"

namespace vx {

namespace {

// Reads one line without its '\n' into line. A line past the limit is read
// to its end and reported as too long, so the next line starts clean.
// Returns false at the end of input when nothing was read.
bool readLine(std::FILE* in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c;
    bool any = false;
    while ((c = std::getc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        // One byte more than the limit is kept, so a CR there can still go.
        if (line.size() <= kCoprocMaxLine) line += static_cast<char>(c);
        else tooLong = true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kCoprocMaxLine) tooLong = true;
    return any;
}

}  // namespace

int serveCoprocessLines(std::FILE* in, std::FILE* out,
                        const std::function<std::string(const std::string& line)>& answerOf) {
    std::string line;
    bool tooLong = false;
    while (readLine(in, line, tooLong)) {
        std::string answer;
        if (!tooLong && !line.empty()) answer = answerOf(line);
        answer += kCoprocEnd;
        bool written = std::fwrite(answer.data(), 1, answer.size(), out) == answer.size();
        if (!written || std::fflush(out) != 0) return 1;
    }
    return 0;
}

int serveCoprocess(std::FILE* in, std::FILE* out,
                   const std::function<std::string(const std::string& path)>& describe) {
    return serveCoprocessLines(in, out, [&](const std::string& line) { return describe(percentDecode(line)); });
}

}  // namespace vx
