/*
 * Wraps os::runProcess and os::runShell so callers get one int: the exit code, -1 when the program
 * never started, or -2 when its time limit ran out; resultCode does that mapping for all three
 * runners. findTool and vxChkTool locate a program by name, and vxChkTool records the path it
 * finds in configuration.
 */
#include "tools.h"

#include <cstdlib>
#include <sstream>
#include <unistd.h>

#include "cfg.h"
#include "log.h"

static int resultCode(const os::ProcessResult& r) {
    if (!r.started) return -1;
    // A timed-out run gives -2 whatever exitCode holds.
    if (r.timedOut) return -2;
    return r.exitCode;
}

int doSystem1(const std::string& args) {
    os::RunOptions opts;
    opts.output = os::Output::kDiscard;
    auto r = os::runProcess(os::splitArgs(args), opts);
    if (!r.started) plog(1, "e,sys,start,%s,%s", args.c_str(), r.error.c_str());
    return resultCode(r);
}

int doSystem1x(const std::string& args, unsigned timeLimitSeconds, const std::string& outFile,
               int flags, std::string* output) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::seconds(timeLimitSeconds);
    // Capturing takes precedence: when output is given, outFile is ignored.
    if (output) {
        opts.output = os::Output::kCapture;
    } else if (!outFile.empty()) {
        opts.output = os::Output::kToFile;
        opts.outputFile = outFile;
    } else {
        opts.output = os::Output::kDiscard;
    }
    auto r = os::runProcess(os::splitArgs(args), opts);
    // Captured output is handed back even when the run failed or timed out.
    if (output) *output = std::move(r.output);
    // Start failures and time-outs are always logged at level 1; DS_SILENT only suppresses the
    // level-3 line for runs that finished.
    if (!r.started || r.timedOut)
        plog(1, "e,sys,run,%d,%s", resultCode(r), args.c_str());
    else if (!(flags & DS_SILENT))
        plog(3, "sys,run,%d,%s", r.exitCode, args.c_str());
    return resultCode(r);
}

int doSystemShell(const std::string& command, unsigned timeLimitSeconds, std::string* output) {
    os::RunOptions opts;
    opts.timeLimit = std::chrono::seconds(timeLimitSeconds);
    opts.output = output ? os::Output::kCapture : os::Output::kDiscard;
    auto r = os::runShell(command, opts);
    if (output) *output = std::move(r.output);
    return resultCode(r);
}

static std::string findTool(const std::string& tool) {
    std::string own = os::programDir() + "/" + tool;
    // A copy beside the server's own program is preferred over any copy on PATH.
    if (::access(own.c_str(), X_OK) == 0) return own;
    const char* path = std::getenv("PATH");
    // When PATH is unset a fixed default list is searched; empty entries are skipped instead of
    // standing for the current directory.
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + tool;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string vxChkTool(const std::string& tool) {
    PUVal v = pcfgDef(tool.c_str(), PCFG_TEXT, nullptr);
    // A non-empty configured value is returned as it stands, without checking that it exists or is
    // executable.
    if (v->hasText() && !v->str().empty()) return v->str();
    std::string found = findTool(tool);
    if (found.empty()) {
        // A missing tool is not stored, so the search runs again on the next call.
        plog(1, "e,tool,missing,%s", tool.c_str());
        return found;
    }
    // Kept in the tool's key, so every later run uses the same program.
    v->setText(found);
    return found;
}
