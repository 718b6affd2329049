// StartServer and StopServer: the steps that launch BrenlaStreamer, wait for
// its start-up file, and end it again. Both block (up to a minute) and run on
// the controller's server thread, never on the window's. The process and the
// requests to the server come through small interfaces, so that the steps
// can be tried with stand-ins.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "startup_file.h"

namespace os {
class ProcessWatch;
}

namespace ctl {

class CLogger;

// The server process (os::Process in the program).
class IServerProcess {
public:
    virtual ~IServerProcess() = default;
    // Starts argv in workDir with stdin /dev/null and output into outFile
    // (empty: inherited), in a process group of its own.
    virtual bool Start(const std::vector<std::string>& argv, const std::string& workDir, const std::string& outFile,
                       std::string* error) = 0;
    virtual bool Started() const = 0;
    // A watch of its end that another thread may wait on; null when none runs.
    virtual std::shared_ptr<os::ProcessWatch> Watch() = 0;
    // Waits up to `limit` for its end and reaps it; true when it ended (also
    // when none runs). A zero limit only looks.
    virtual bool WaitEnd(std::chrono::milliseconds limit) = 0;
    // SIGTERM to its group.
    virtual void Terminate() = 0;
    // SIGKILL to its group, then reaped.
    virtual void Kill() = 0;
};

// The requests StartServer and StopServer send (CServerStudio in the program).
class IServerRequests {
public:
    virtual ~IServerRequests() = default;
    virtual void UseStartupInfo(const StartupInfo& info) = 0;
    // serviceShutdown; true when the server confirmed it.
    virtual bool Shutdown() = 0;
    // jad: the device information.
    virtual bool DeviceInfo() = 0;
};

class CServerRunner {
public:
    struct Paths {
        std::string program;      // BrenlaStreamer beside Brenla
        std::string workDir;      // its working folder (vx.cnf)
        std::string logsFolder;   // .tst and BrenlaStreamer.out
    };
    CServerRunner(Paths paths, IServerProcess& process, IServerRequests& requests, CLogger& log,
                  std::atomic<bool>& running);

    // Launches the server and waits for its start-up file. `cancelled` is
    // asked while it waits: a stop meanwhile ends the wait. True when the
    // server runs and its start-up file was read.
    bool StartServer(const std::function<bool()>& cancelled = nullptr);
    // Clears the running flag first (an end seen after the request must not
    // look like a crash), asks the server to stop, waits up to stopWait for
    // its end, then kills its group. True when the server confirmed.
    bool StopServer(int counter);

    int debugMode() const { return debugMode_; }
    bool startupRead() const { return startupRead_; }
    std::string startupFile() const { return paths_.logsFolder + "/.tst"; }

    std::chrono::milliseconds startupLimit{60000};
    std::chrono::milliseconds stopWait{10000};
    std::chrono::milliseconds moveTick{500};

private:
    void WaitForDataMove(const std::string& oldDir, const std::string& newDir, const std::function<bool()>& over);

    Paths paths_;
    IServerProcess& process_;
    IServerRequests& requests_;
    CLogger& log_;
    std::atomic<bool>& running_;
    int debugMode_ = 0;
    bool startupRead_ = false;
};

}  // namespace ctl
