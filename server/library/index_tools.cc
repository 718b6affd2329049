#include "index_tools.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "cotool.h"
#include "files.h"
#include "percent.h"
#include "tools.h"
#include "vxpkt.h"

namespace {

// Long enough for a slow disk, short enough that a hostile file costs
// little of a walk.
constexpr std::chrono::seconds kPerFileLimit{30};
constexpr unsigned kOneShotLimitSeconds = 60;

std::mutex toolsMutex;
// By program path. Never destroyed: the indexing job may still be asking
// while the process exits; the tools end when their input closes.
auto* coTools = new std::map<std::string, std::unique_ptr<VXCoTool>>();

VXCoTool* coTool(const std::string& program, std::vector<std::string> args) {
    std::lock_guard<std::mutex> l(toolsMutex);
    auto& slot = (*coTools)[program];
    if (!slot) {
        args.insert(args.begin(), program);
        slot = std::make_unique<VXCoTool>(std::move(args), "#end", kPerFileLimit);
    }
    return slot.get();
}

std::string askTool(const char* key, std::vector<std::string> args, const std::string& path) {
    std::string program = vxChkTool(key);
    if (program.empty()) return "";
    std::string answer;
    coTool(program, std::move(args))->ask(vx::percentEncode(path), &answer);
    return answer;
}

// A few pixfit co-processes shared by every thread: as many as there are
// cores (the picture workers keep them busy); a caller that finds none free
// runs pixfit once instead of waiting. Never destroyed, as the co-tools above.
struct PixfitPool {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::unique_ptr<VXCoTool>>> idle;  // by program
    unsigned made = 0;
};
PixfitPool& pixfitPool() {
    static auto* pool = new PixfitPool();
    return *pool;
}

std::unique_ptr<VXCoTool> takePixfit(const std::string& program) {
    PixfitPool& pool = pixfitPool();
    std::lock_guard<std::mutex> l(pool.mutex);
    for (auto it = pool.idle.begin(); it != pool.idle.end(); ++it) {
        if (it->first != program) continue;
        auto tool = std::move(it->second);
        pool.idle.erase(it);
        return tool;
    }
    unsigned limit = std::max(2u, std::thread::hardware_concurrency());
    if (pool.made >= limit) return nullptr;
    ++pool.made;
    return std::make_unique<VXCoTool>(std::vector<std::string>{program, "-"}, "#end", kPerFileLimit);
}

void givePixfit(const std::string& program, std::unique_ptr<VXCoTool> tool) {
    PixfitPool& pool = pixfitPool();
    std::lock_guard<std::mutex> l(pool.mutex);
    pool.idle.emplace_back(program, std::move(tool));
}

}  // namespace

bool askPixfit(const std::string& program, const std::vector<std::string>& words) {
    std::unique_ptr<VXCoTool> tool = takePixfit(program);
    if (!tool) return false;
    std::string line, answer;
    for (const auto& w : words) line += (line.empty() ? "" : " ") + w;
    bool answered = tool->ask(line, &answer);
    givePixfit(program, std::move(tool));
    return answered && answer.find("rc 3") == std::string::npos;
}

std::string readTagLines(const std::string& path) { return askTool("metapick", {"0", "-"}, path); }

std::string readPhotoLines(const std::string& path) { return askTool("exiv2", {"-"}, path); }

void extractCover(const std::string& path, const std::string& base) {
    std::string program = vxChkTool("metapick");
    if (program.empty()) return;
    doSystem1x(program + "|1|" + vx::percentEncode(path) + "|" + vx::percentEncode(base), kOneShotLimitSeconds, "",
               DS_SILENT);
}

bool resizePicture(const std::string& src, const std::string& dst, unsigned width, unsigned height) {
    std::string program = vxChkTool("pixfit");
    if (program.empty()) return false;
    std::vector<std::string> words = {vx::format("%W", src.c_str()), vx::format("%W", dst.c_str()),
                                      vx::format("%ux%u", width, height)};
    if (!askPixfit(program, words))
        doSystem1x(vx::format("%s|%s|%s|%s", program.c_str(), words[0].c_str(), words[1].c_str(), words[2].c_str()),
                   kOneShotLimitSeconds, "", DS_SILENT);
    return pFileType(dst) == PFT_FILE;
}

void stopIndexTools() {
    {
        std::lock_guard<std::mutex> l(toolsMutex);
        for (auto& entry : *coTools) entry.second->stop();
    }
    PixfitPool& pool = pixfitPool();
    std::lock_guard<std::mutex> l(pool.mutex);
    for (auto& entry : pool.idle) entry.second->stop();
}
