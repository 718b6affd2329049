// CController: the control application's owner of the server. It lives on
// the main thread and is the only one that changes what the window shows;
// the workers (the server thread that starts and stops BrenlaStreamer, the
// monitor that waits for its end, the sign-in) post what they found to it
// and never wait for it.
//
// Life of the server as seen from here: stopped -> (delayed) -> starting
// (launched, waiting for .tst) -> running (monitor on, signed in) ->
// stopping -> stopped. The running flag, set by StartServer and cleared
// first thing by StopServer, tells a crash from a wanted end.
#pragma once
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_seams.h"
#include "lifecycle_rules.h"
#include "server_runner.h"

class QTimer;

namespace ctl {

class CFolderService;
class CLogger;
class CPlaylistImportRunner;
class IFolderList;
class IQuestions;
class OsServerProcess;
class StudioRequests;

// What the controller shows through (the main window, or the log alone when
// headless). Main thread only.
class IControllerView {
public:
    virtual ~IControllerView() = default;
    // TrayState: the code and its text (TrayStateText).
    virtual void ShowTrayState(int code, const std::string& text) = 0;
    // Button text 123 "Stop service" (true) or 124 "Resume service".
    virtual void SetServiceRunning(bool running) = 0;
    // Another start of the program asked to be shown.
    virtual void Raise() = 0;
    // Signed in and serving: the window hides unless the owner opened it.
    virtual void ServerReady() {}
    // Yes/no to the owner (headless: the default answer).
    virtual bool AskYesNo(const std::string& text, bool headlessAnswer) = 0;
    // A notice that closes itself after a few seconds.
    virtual void Notify(const std::string& text) { (void)text; }
    // The seams' dialogs; null when there is no one to ask (headless).
    virtual IOwnerDialogs* Dialogs() { return nullptr; }
};

// The tooltip of a TrayState code; `text` for 5, 7 and 8, the progress for
// 2 ("42%, 2100/5000 files").
std::string TrayStateText(int code, const std::string& text = "");

struct ControllerOptions {
    bool headless = false;
    int delayMinutes = 0;        // -delay N
    std::string workDir;         // the server's working folder (vx.cnf)
    std::string program;         // BrenlaStreamer
    std::string version;
    int offlineRestartAfter = 180;
    std::string cloudBase;       // --cloud-base; empty: by time zone
    std::string caFile;          // --ca-file
    std::string updateBase;      // --update-base; empty: the build's download host
    std::vector<std::string> argv;  // how this program was started (a restart repeats it)
};

class CController : public QObject, public IControllerEvents {
public:
    enum class Phase { kStopped, kDelayed, kStarting, kRunning, kStopping };

    CController(ControllerOptions options, CLogger& log, IQuestions& questions);
    ~CController() override;

    void SetView(IControllerView* view) { view_ = view; }
    // The start-up steps after the lock is held; false: the program ends.
    bool InitInstance();

    // The start/stop button: stops what runs or is about to, else starts.
    void OnStartService();
    // --ctl words: start and stop do nothing when already so.
    void Start();
    void Stop();
    // The stop sequence, then the event loop ends.
    void Exit();
    // "running", "starting", "stopping", "stopped" or "delayed", and the tray text.
    std::string StatusText() const;
    Phase phase() const { return phase_; }
    // What PostQuit asked to run once the program has let go of its lock.
    const std::vector<std::string>& runAfterQuit() const { return runAfterQuit_; }

    // The library folders (the settings dialog, the wizard); null before InitInstance.
    IFolderList* folders() const;

    // Stops the server and starts it again with what vx.cnf holds now; the
    // set-up wizard's LAN-only choice changes rules the server reads at its
    // start only. done(ok) runs on the main thread once it answers again.
    void RestartServerNow(std::function<void(bool ok)> done);
    // After a sign-out (WM_USER+15 with 1) or a refused stored account: the
    // server stops, the program ends and a new instance, started with the
    // same arguments, opens the set-up wizard. `why` begins the log line.
    void RestartIntoWizard(const char* why = "Signed out");
    // A sign-out: no library folder is watched any more.
    void DropFolderWatches();
    const std::string& workDir() const { return options_.workDir; }

    // IControllerEvents (any thread).
    void PostNetworkEvent(int code, int param = 0) override;
    void PostKeepAwake() override;
    void PostRestart() override;
    void PostQuit(const std::vector<std::string>& thenRun = {}) override;
    bool Running() const override { return running_; }
    void RunOnMainThread(std::function<void()> fn) override { Post(std::move(fn)); }

    // Main thread: what the posts lead to.
    void OnNetworkEvent(int code, int param);
    void OnServerEnded(bool running, bool reachable, int serial);

private:
    void InitLogin();
    void DelayedStart();
    void BeginStart();
    void BeginStartAfterStop();
    void OnStartDone(bool ok, int serial);
    void OnSignInResult(int result, int serial);
    void StopSequence(int networkMode);
    void OnStopDone(int serial);
    void StartMonitor(int serial);
    void EndMonitor();
    void ShowTray(int code, const std::string& text = "");
    void SetNetworkMode(int mode);
    void MoveCertificates();
    bool LanOnly() const;
    void FirstRun();
    // The library folders and the playlist import (library_hooks.cc).
    void MakeLibrary();
    void StartLibrary();  // signed in: mount all, watch, count
    void StopLibrary();   // the watches drop
    // The server thread: one job after another.
    void RunOnServerThread(std::function<void()> job);
    void ServerThreadLoop();
    // Runs fn on the main thread later (any thread may call it).
    void Post(std::function<void()> fn);

    ControllerOptions options_;
    CLogger& log_;
    IQuestions& questions_;
    IControllerView* view_ = nullptr;
    AppSeams seams_;
    std::atomic<bool> running_{false};
    std::atomic<bool> lanOnly_{false};  // makeComputerLocallyDiscoverable, for the workers too
    std::unique_ptr<OsServerProcess> process_;
    std::unique_ptr<StudioRequests> requests_;
    std::unique_ptr<CServerRunner> runner_;

    Phase phase_ = Phase::kStopped;
    int serial_ = 0;          // of the current start; posts of older ones are dropped
    int counter_ = 0;         // start/stop actions, in the log's separator lines
    bool skipNextStart_ = false;
    bool quitting_ = false;
    bool startAfterStop_ = false;
    std::vector<std::string> runAfterQuit_;
    int trayCode_ = 0;
    std::string trayText_;
    CrashPacer pacer_;
    std::chrono::steady_clock::time_point startedAt_{};
    QTimer* delayTimer_ = nullptr;
    QTimer* restartTimer_ = nullptr;

    std::atomic<int> liveSerial_{0};  // serial_ for the server thread: a start of another is cancelled
    std::mutex jobsMutex_;
    std::condition_variable jobsCv_;
    std::deque<std::function<void()>> jobs_;
    bool jobsEnd_ = false;
    std::thread serverThread_;
    std::thread monitor_, signIn_;
    std::vector<std::thread> ended_;  // cancelled workers, joined at the end
    std::shared_ptr<os::ProcessWatch> watch_;
    std::unique_ptr<CFolderService> folders_;
    std::unique_ptr<CPlaylistImportRunner> import_;
};

}  // namespace ctl
