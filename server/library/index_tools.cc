#include "index_tools.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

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

}  // namespace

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
    doSystem1x(vx::format("%s|%W|%W|%ux%u", program.c_str(), src.c_str(), dst.c_str(), width, height),
               kOneShotLimitSeconds, "", DS_SILENT);
    return pFileType(dst) == PFT_FILE;
}

void stopIndexTools() {
    std::lock_guard<std::mutex> l(toolsMutex);
    for (auto& entry : *coTools) entry.second->stop();
}
