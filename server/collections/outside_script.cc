/*
 * Hands text to a shell script. The text is written to a file created with mode 0600 in the
 * working directory. The script is looked up under sbin there, or else under the program's
 * directory, and /bin/sh runs it with the file as its argument, under a time limit and with
 * captured output. The file is removed after the run, and every failure is logged under the
 * caller's topic and returns -1.
 */
#include "outside_script.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <vector>

#include "cfg.h"
#include "files.h"
#include "log.h"
#include "process.h"

namespace {

bool writeFile0600(const std::string& path, const std::string& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A short write counts as a failure, and the file is still closed.
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    return ::close(fd) == 0 && ok;
}

std::string workDir() {
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) ? cwd : ".";
}

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // Only the first line of the script's output, at most 200 bytes, reaches the log.
    return line.size() > 200 ? line.substr(0, 200) : line;
}

}  // namespace

int runOutsideScript(const char* topic, const char* datFile, const std::string& content, const char* script) {
    const std::string dir = workDir();
    const std::string dat = dir + "/" + datFile;
    if (!writeFile0600(dat, content)) {
        plog(1, "e,%s,openErr,%s", topic, datFile);
        return -1;
    }
    std::string path = dir + "/sbin/" + script;
    // The working directory's sbin wins over the program's.
    if (pFileType(path) != PFT_FILE) path = os::programDir() + "/sbin/" + script;
    if (pFileType(path) != PFT_FILE) {
        plog(1, "e,%s,noScript,%s", topic, script);
        return -1;
    }
    os::RunOptions opts;
    // The default of 30 seconds is also the base of stopTask's wait, which adds 5.
    opts.timeLimit = std::chrono::seconds(pcfgNumber("sbinTimeLimit", 30));
    opts.output = os::Output::kCapture;
    opts.dieWithParent = true;
    opts.workDir = dir;
    for (const char* key : {"pushURL", "pushCAFile", "smtpURL", "smtpCAFile", "mailFrom"})
        opts.env.push_back(std::string(key) + "=" + pcfgText(key, ""));
    opts.env.push_back("BRENLA_BIN_DIR=" + os::programDir());
    os::ProcessResult r = os::runProcess({"/bin/sh", path, dat}, opts);
    // Other people's text and device tokens: not kept once delivered.
    ::unlink(dat.c_str());
    if (!r.started) {
        plog(1, "e,%s,start,%s", topic, r.error.c_str());
        return -1;
    }
    if (r.timedOut) {
        plog(1, "e,%s,timeout", topic);
        return -1;
    }
    if (r.exitCode != 0) {
        plog(1, "e,%s,exit,%d,%s", topic, r.exitCode, firstLine(r.output).c_str());
        return -1;
    }
    return 0;
}
