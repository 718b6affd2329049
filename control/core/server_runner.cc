#include "server_runner.h"

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "atomic_file.h"
#include "lifecycle_rules.h"
#include "logger.h"
#include "process_watch.h"
#include "vx_cnf.h"

namespace ctl {

namespace {

bool isDir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

CServerRunner::CServerRunner(Paths paths, IServerProcess& process, IServerRequests& requests, CLogger& log,
                             std::atomic<bool>& running)
    : paths_(std::move(paths)), process_(process), requests_(requests), log_(log), running_(running) {}

// The server moves the data into the new location as it starts; the wait ends
// when the move is done, and also when the server ended or wrote its
// start-up file (it is serving, so whatever it moved is where it belongs).
void CServerRunner::WaitForDataMove(const std::string& oldDir, const std::string& newDir,
                                    const std::function<bool()>& over) {
    log_.LogNormal("Start move files to .tdb.tmp");
    for (;;) {
        if (isDir(newDir + "/.tdb") && !exists(newDir + "/.tdb.tmp")) {
            log_.LogNormal("Move files successfully");
            return;
        }
        if (over()) {
            log_.LogNormal("The data move wait ends: the server %s",
                           process_.WaitEnd(std::chrono::milliseconds(0)) ? "ended" : "has started");
            return;
        }
        log_.LogNormal("Is moveing files to .tdb.tmp");
        std::this_thread::sleep_for(moveTick);
    }
}

bool CServerRunner::StartServer(const std::function<bool()>& cancelled) {
    auto isCancelled = [&] { return cancelled && cancelled(); };
    VxCnf cnf(paths_.workDir + "/vx.cnf");
    ShowDirective show = ReadShowDirective(cnf.path());
    if (show.debug >= 0) debugMode_ = show.debug;
    startupRead_ = false;

    const std::string tst = startupFile();
    if (exists(tst)) {
        log_.LogNormal(".tst directory is %s\n", tst.c_str());
        ::unlink(tst.c_str());
        log_.LogNormal("delete .tst file.");
    }
    std::vector<std::string> argv{paths_.program};
    if (show.visible) argv.push_back("-verbose");  // no console kind here lacks it
    std::string error;
    if (!process_.Start(argv, paths_.workDir, show.visible ? "" : paths_.logsFolder + "/BrenlaStreamer.out", &error)) {
        log_.LogError("cannot start %s: %s", paths_.program.c_str(), error.c_str());
        return false;
    }
    running_ = true;
    log_.LogOperation("start vx...");

    auto serverEnded = [&] { return process_.WaitEnd(std::chrono::milliseconds(0)); };
    std::string oldDir = cnf.GetValue("OldBrenlaDataDIR", true);
    std::string newDir = cnf.GetValue("BrenlaDataDIR", true);
    if (!oldDir.empty() && !newDir.empty())
        WaitForDataMove(oldDir, newDir, [&] { return isCancelled() || serverEnded() || exists(tst); });
    log_.LogNormal("OldBrenlaDataDIR ::__________  %s.", oldDir.c_str());
    log_.LogNormal("BrenlaDataDIR ::__________  %s.", newDir.c_str());

    // The server writes the file whole (by rename); one that does not parse
    // is logged and waited past, as the server may write it again.
    StartupInfo info;
    std::string badText;
    auto ready = [&] {
        // One read both parsed and reported: the server may put its own file
        // in place between two reads, which is no malformed one.
        std::string text;
        if (!exists(tst) || !ReadWholeFile(tst, &text)) return false;
        if (ParseStartupFile(text, &info)) return true;
        if (text != badText) {
            badText = text;
            log_.LogError("The start-up file %s cannot be read as one: it is not used", tst.c_str());
        }
        return false;
    };
    bool ended = false;
    os::FileWait w = os::waitInFolder(
        paths_.logsFolder, startupLimit, ready, [&] { return isCancelled() || (ended = serverEnded()); },
        [&] { log_.LogOperation("waiting .tst file be created."); });
    if (w != os::FileWait::kReady) {
        if (w == os::FileWait::kTimedOut) log_.LogOperation("VX create .tst file timeout.");
        else if (ended) log_.LogError("BrenlaStreamer ended before it wrote its start-up file.");
        else log_.LogOperation("The start was cancelled while waiting for the start-up file.");
        StopServer(0);
        return false;
    }
    if (!oldDir.empty()) {
        cnf.ClearKey("OldBrenlaDataDIR");
        log_.LogNormal("_______________DeleteOldBrenlaDataDIR.");
    }
    log_.LogOperation("start vx success.");
    requests_.UseStartupInfo(info);
    startupRead_ = true;
    log_.LogNormal("deviceID=%s,httpPort=%d,httpsPort=%d,udpPort=%d,token=***\n", info.deviceId.c_str(),
                   info.httpPort, info.httpsPort, info.udpPort);
    if (!requests_.DeviceInfo()) log_.LogError("The device information request failed.");
    return true;
}

bool CServerRunner::StopServer(int counter) {
    running_ = false;
    log_.LogNormal("----------------------------------------------------------------%d", counter);
    if (!process_.Started()) return true;
    if (process_.WaitEnd(std::chrono::milliseconds(0))) {  // it crashed: nothing to ask
        startupRead_ = false;
        log_.LogNormal("The server had ended already.");
        return true;
    }
    bool confirmed = false;
    if (startupRead_) {
        confirmed = requests_.Shutdown();
    } else {
        // No start-up file read in this run: the port and token at hand are
        // an earlier server's. The server also ends cleanly on SIGTERM.
        process_.Terminate();
        confirmed = true;
    }
    startupRead_ = false;
    if (confirmed) {
        log_.LogNormal("Stop vx service success.\n");
        if (process_.WaitEnd(stopWait)) return true;
        process_.Kill();
        log_.LogNormal("Stop vx service by command, result is: %s\n", "killed after the wait");
        return true;
    }
    log_.LogNormal("Stop vx service failed.\n");
    process_.Kill();
    log_.LogNormal("Stop vx service by command, result is: %s\n", "killed");
    return false;
}

}  // namespace ctl
