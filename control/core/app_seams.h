// Where the parts that are not the controller plug into it. The controller
// (controller.h) owns the server's life; these parts watch the world and
// tell it what they saw. Plain C++: an implementation may use Qt inside its
// own files, none of it shows here.
//
//   INetworkCenter   the network watch: mode 0 off, 1 watch address changes
//                    while the server runs, 2 wait until the account service
//                    is in reach again; TestCloudReachable for the monitor.
//   IPowerWatch      sleep and keep-awake (logind inhibitors), reboot.
//   IUpdateCheck     the update offer and its installation.
//   ILoginFlow       the set-up wizard and the sign-in to the account service.
//   IOwnerDialogs    the questions a seam puts to the owner (the window's
//                    dialogs; headless, the log answers).
//
// Every call of the controller into a seam comes from the main thread and
// must not block, except TestCloudReachable and SignIn, which it calls
// from worker threads. A seam reports through IControllerEvents, which
// any thread may call and which never waits for the controller. A seam the
// program does not have is null; the controller then goes on as if the
// network were always there and sleep never came.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ctl {

// Codes of network and power events (the last column of the table of the
// controller's OnNetworkEvent).
enum NetworkEvent {
    kNetKeepAwake = 0,       // with param < 30: keep the PC awake once
    kNetStopServer = 1,      // running: clear the flag, stop sequence
    kNetConnectivityBack = 2,  // not running: set the flag, start the server
    kNetSwitched = 3,        // address changed after a long outage: restart
    kNetShowReady = 4,       // TrayState 4
    kNetShowStopped = 5,     // TrayState 0 "Stopped"
};

class IControllerEvents {
public:
    virtual ~IControllerEvents() = default;
    virtual void PostNetworkEvent(int code, int param = 0) = 0;
    // The minute check saw an active client.
    virtual void PostKeepAwake() = 0;
    // Resume after sleep with the server meant to run: stop, then start.
    virtual void PostRestart() = 0;
    // Stop the server and quit; with `thenRun` the program (and its
    // arguments) to start after the stop and the lock release (the updater).
    virtual void PostQuit(const std::vector<std::string>& thenRun = {}) = 0;
    // The running flag (any thread).
    virtual bool Running() const = 0;
    // Runs fn on the main thread soon; from any thread, never waits. Dropped
    // when the program ends first.
    virtual void RunOnMainThread(std::function<void()> fn) = 0;
};

// The questions a seam puts to the owner. Main thread only; each may run a
// modal dialog (its own event loop) before it returns.
class IOwnerDialogs {
public:
    virtual ~IOwnerDialogs() = default;
    enum UpdateChoice { kUpdateLater = 0, kUpdateNow = 1, kUpdateNever = 2 };
    // The update offer of `version`: now, never again, or later.
    virtual UpdateChoice OfferUpdate(const std::string& version) = 0;
    // An update is required for this computer: true to install it; false
    // ends the program.
    virtual bool AskRequiredUpdate() = 0;
    // A server left from an earlier run could not be ended: true to restart
    // the computer.
    virtual bool AskReboot() = 0;
};

class INetworkCenter {
public:
    virtual ~INetworkCenter() = default;
    virtual void SetMode(int mode) = 0;
    // Blocks up to about 5 s (worker threads only).
    virtual bool TestCloudReachable() = 0;
    // Quick: is there a connection to the Internet at all?
    virtual bool InternetAvailable() = 0;
};

class IPowerWatch {
public:
    virtual ~IPowerWatch() = default;
    // The server is meant to run (true) or is stopped: hold or drop the
    // sleep inhibitor.
    virtual void RunningChanged(bool running) = 0;
    virtual void KeepAwake() = 0;
    // A stale server could not be ended: offer to restart the PC (asks the
    // owner, then logind; a modal question: returns after it).
    virtual void OfferReboot() = 0;
};

class IUpdateCheck {
public:
    virtual ~IUpdateCheck() = default;
    // Once, after the start-up steps (clean-up of old installers, first check).
    virtual void Start() = 0;
    // After a successful sign-in (a required update is offered then).
    virtual void AtSignIn() = 0;
};

class ILoginFlow {
public:
    virtual ~ILoginFlow() = default;
    // Called when the wizard is due, before the stored account is cleared:
    // a wizard opens on the sign-in page when a user name is stored without
    // a password digest.
    virtual void PrepareWizard() {}
    // The set-up wizard, run modally; its result (2: cancelled).
    virtual int RunWizard() = 0;
    // Signs in to the account service (a worker thread; may block): 0, or
    // -1, -2 or -3 as the sign-in result.
    virtual int SignIn() = 0;
    // Any thread: a SignIn under way gives up at its next wait (it waits up
    // to a minute for the server to come online).
    virtual void StopSignIn() {}
};

// What the program was started with that the seams need.
struct SeamOptions {
    int offlineRestartAfterSeconds = 180;  // --offline-restart-after
    bool headless = false;
    std::string workDir;     // the server's working folder (vx.cnf)
    std::string caFile;      // --ca-file
    std::string version;     // ours
    std::string updateBase;  // --update-base; empty: the build's download host
    IOwnerDialogs* dialogs = nullptr;  // null (headless): nothing is asked; the seams log and go on
};

struct AppSeams {
    std::unique_ptr<INetworkCenter> network;
    std::unique_ptr<IPowerWatch> power;
    std::unique_ptr<IUpdateCheck> update;
    std::unique_ptr<ILoginFlow> login;
};

// Made once, on the main thread, after the controller exists. The program's
// own maker (app_seams.cc) fills what this build has.
AppSeams MakeAppSeams(const SeamOptions& options, IControllerEvents& events);

}  // namespace ctl
