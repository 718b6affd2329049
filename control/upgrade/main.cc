// upgrade: started by Brenla (detached, after it stopped its server and let
// go of its lock) to install the update that update.json in the data folder
// describes: the installer is fetched over HTTPS as its file name in the
// data folder, straight to the disk, and kept only when its size is the
// announced one (the download stops at the first byte beyond), installed with
// `pkexec apt-get install -y`, and Brenla is started again whatever
// happened, so the owner is never left without it.
//
//   upgrade [--install-command PROGRAM] [--ca-file FILE] [--brenla PATH]
//
// --install-command runs PROGRAM with the installer's path instead of
// pkexec apt-get (tests); --brenla starts PATH instead of the Brenla beside
// this program. Exit status: 0 installed, 1 not, 2 a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "data_folder.h"
#include "file_calls.h"
#include "http_client.h"
#include "logger.h"
#include "process.h"
#include "update_info.h"

extern char** environ;

using namespace ctl;

namespace {

struct Options {
    std::string installCommand, caFile, brenla;
};

bool readFile(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out->size() < (1u << 20)) out->append(buf, n);
    std::fclose(f);
    return true;
}

// Brenla in a session of its own, not waited for: it outlives us.
bool startDetached(const std::string& program, CLogger& log) {
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        log.LogError("upgrade: cannot start %s: %s", program.c_str(), std::strerror(rc));
        return false;
    }
    log.LogOperation("upgrade: started %s (pid %d).", program.c_str(), int(pid));
    return true;
}

bool install(const Options& o, CLogger& log) {
    std::string text, why;
    UpdateInfo info;
    std::string described = DataFolder() + "/update.json";
    if (!readFile(described, &text)) {
        log.LogError("upgrade: cannot read %s", described.c_str());
        return false;
    }
    // Brenla checked it, but the file may have changed since: checked again.
    if (!ParseUpdateInfo(text, &info, &why)) {
        log.LogError("upgrade: update.json is refused: %s", why.c_str());
        return false;
    }
    log.LogOperation("upgrade: version %s, %s (%llu bytes) from %s", info.version.c_str(), info.filename.c_str(),
                     static_cast<unsigned long long>(info.filesize), info.url.c_str());
    // The installer goes to a hidden file as it comes (whatever its size,
    // only a buffer of it is in memory) and is renamed to its name once it
    // has exactly the announced size; the download ends as soon as it has
    // more.
    std::string path = DataFolder() + "/" + info.filename;
    std::string part = DataFolder() + "/." + info.filename + ".part";
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log.LogError("upgrade: cannot write %s: %s", part.c_str(), std::strerror(errno));
        return false;
    }
    uint64_t written = 0;
    HttpClient c;
    if (!o.caFile.empty()) c.SetCaFile(o.caFile);
    c.SetTotalSize(info.filesize);
    c.SetBodyLimit(info.filesize);
    c.SetBodySink([fd, &written](const char* p, size_t n) {
        written += n;
        return os::writeAll(fd, p, n);
    });
    c.SetUrl(info.url);
    bool got = c.SendHttpRequest("GET") && c.statusCode() == "200";
    bool kept = got && ::fsync(fd) == 0;
    ::close(fd);
    auto drop = [&] {
        ::unlink(part.c_str());
        ::unlink(path.c_str());
    };
    if (c.bodyTooLong() || (got && written != info.filesize)) {
        drop();
        if (c.bodyTooLong())
            log.LogError("upgrade: %s has more than %llu bytes: deleted, not installed.", info.filename.c_str(),
                         static_cast<unsigned long long>(info.filesize));
        else
            log.LogError("upgrade: %s has %llu bytes, not %llu: deleted, not installed.", info.filename.c_str(),
                         static_cast<unsigned long long>(written), static_cast<unsigned long long>(info.filesize));
        return false;
    }
    if (!got) {
        drop();
        log.LogError("upgrade: the download failed: %s",
                     c.lastErrorText().empty() ? ("status " + c.statusCode()).c_str() : c.lastErrorText().c_str());
        return false;
    }
    if (!kept || ::chmod(part.c_str(), 0644) != 0 || ::rename(part.c_str(), path.c_str()) != 0) {
        log.LogError("upgrade: cannot write %s: %s", path.c_str(), std::strerror(errno));
        drop();
        return false;
    }
    std::vector<std::string> argv = o.installCommand.empty()
                                        ? std::vector<std::string>{"pkexec", "apt-get", "install", "-y", path}
                                        : std::vector<std::string>{o.installCommand, path};
    log.LogOperation("upgrade: installing with %s", argv[0].c_str());
    os::ProcessResult r = os::runProcess(argv);
    if (!r.output.empty()) log.LogNormal("upgrade: %s", r.output.c_str());
    if (!r.ok()) {
        log.LogError("upgrade: the installation failed (%s, exit %d)", r.started ? "ran" : r.error.c_str(),
                     r.exitCode);
        return false;
    }
    log.LogOperation("upgrade: version %s installed.", info.version.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        std::string* target = a == "--install-command" ? &o.installCommand
                              : a == "--ca-file"       ? &o.caFile
                              : a == "--brenla"        ? &o.brenla
                                                       : nullptr;
        if (!target || i + 1 >= argc) {
            std::fprintf(stderr, "usage: upgrade [--install-command PROGRAM] [--ca-file FILE] [--brenla PATH]\n");
            return 2;
        }
        *target = argv[++i];
    }
    if (o.brenla.empty()) o.brenla = os::programDir() + "/Brenla";
    if (!EnsureDataFolders()) {
        std::fprintf(stderr, "upgrade: cannot make the data folder %s\n", DataFolder().c_str());
        return 1;
    }
    CLogger& log = GetLogger(LogsFolder());
    log.LogOperation("----- upgrade start -----");
    bool ok = install(o, log);
    startDetached(o.brenla, log);
    log.LogOperation("----- upgrade end: %s -----", ok ? "installed" : "not installed");
    CloseLogger();
    return ok ? 0 : 1;
}
