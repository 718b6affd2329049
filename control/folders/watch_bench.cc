// bench/watch.sh's program: how long the folder watcher takes to watch a
// tree and how much memory the process holds then.
//   folder_watch_bench FOLDER  ->  "setup_ms=N watches=N rss_kb=N rewalk=0|1"
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "watch_engine.h"

namespace {

long rssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: folder_watch_bench FOLDER\n");
        return 2;
    }
    std::string lastError;
    ctl::FolderWatchEngine engine([&](bool error, const std::string& line) {
        if (error) lastError = line;
    });
    auto began = std::chrono::steady_clock::now();
    engine.Add(argv[1]);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    std::printf("setup_ms=%lld watches=%zu rss_kb=%ld rewalk=%d\n", static_cast<long long>(ms), engine.WatchCount(),
                rssKb(), engine.Rewalking(argv[1]) ? 1 : 0);
    if (!lastError.empty()) std::fprintf(stderr, "%s\n", lastError.c_str());
    return 0;
}
