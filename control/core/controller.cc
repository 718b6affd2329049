/*
 * Drives the server's life from the main Qt thread. CController moves through the phases stopped,
 * delayed, starting, running and stopping. It hands each blocking start or stop as a queued job to
 * one server thread and gets results back through Post, which queues them onto the main thread.
 * Every run gets a serial, and results carrying an older serial are dropped; liveSerial_ lets a
 * start in progress notice that it was cancelled. A monitor thread waits for the server process to
 * end and reports a crash, and the sign-in runs on a worker of its own.
 */
#include "controller.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "cloud_host.h"
#include "data_folder.h"
#include "data_location.h"
#include "folder_service.h"
#include "import_run.h"
#include "logger.h"
#include "os_info.h"
#include "process.h"
#include "process_watch.h"
#include "server_studio.h"
#include "settings.h"
#include "stale_server.h"
#include "vx_cnf.h"

namespace ctl {

// The server process on os::Process. Used by the server thread alone (and
// by the controller's destructor once that thread has ended).
class OsServerProcess : public IServerProcess {
public:
    // The mutex keeps Start, the waits and the signals apart. A watch is made only for a running
    // process, so after a failed start Watch returns null and StartMonitor starts no monitor.
    bool Start(const std::vector<std::string>& argv, const std::string& workDir, const std::string& outFile,
               std::string* error) override {
        os::RunOptions o;
        o.workDir = workDir;
        o.output = outFile.empty() ? os::Output::kInherit : os::Output::kToFile;
        o.outputFile = outFile;
        std::lock_guard l(mutex_);
        proc_ = os::Process::start(argv, o, error);  // an earlier, ended one is reaped here
        watch_ = proc_.running() ? std::make_shared<os::ProcessWatch>(proc_.pid()) : nullptr;
        return proc_.running();
    }
    bool Started() const override {
        std::lock_guard l(mutex_);
        return proc_.running();
    }
    std::shared_ptr<os::ProcessWatch> Watch() override {
        std::lock_guard l(mutex_);
        return watch_;
    }
    bool WaitEnd(std::chrono::milliseconds limit) override {
        std::lock_guard l(mutex_);
        os::ProcessResult r;
        if (limit.count() == 0) limit = std::chrono::milliseconds(1);  // 0 would wait for ever
        return proc_.wait(limit, nullptr, &r);
    }
    void Terminate() override {
        std::lock_guard l(mutex_);
        // The negative pid sends SIGTERM to the server's whole process group, so its children get
        // it as well.
        if (proc_.running()) ::kill(-proc_.pid(), SIGTERM);
    }
    void Kill() override {
        std::lock_guard l(mutex_);
        proc_.kill();
    }

private:
    mutable std::mutex mutex_;
    os::Process proc_;
    std::shared_ptr<os::ProcessWatch> watch_;
};

// The runner's requests through CServerStudio.
class StudioRequests : public IServerRequests {
public:
    void UseStartupInfo(const StartupInfo& info) override { CServerStudio::Instance().UseStartupInfo(info); }
    bool Shutdown() override {
        return CServerStudio::Instance().Send(CommandId(kMiscellaneousManager, CMiscellaneousManager::kShutdown));
    }
    // True as soon as the jad request parsed. deviceInfo is copied only when the manager and its
    // jad record are found, so otherwise the old text stays.
    bool DeviceInfo() override {
        auto& studio = CServerStudio::Instance();
        uint32_t id = CommandId(kMiscellaneousManager, CMiscellaneousManager::kJad);
        if (!studio.Send(id)) return false;
        CBaseManager* m = studio.Manager(kMiscellaneousManager);
        if (auto* rec = m ? dynamic_cast<const CDeviceInfo*>(m->Record(CMiscellaneousManager::kJad)) : nullptr)
            studio.deviceInfo = rec->l;
        return true;
    }
};

// Codes 0, 1, 2 and 4 have fixed wording, and code 2 appends text. Any other code shows text as
// given, so ShowTray(5, "Starting...") shows "Starting...".
std::string TrayStateText(int code, const std::string& text) {
    switch (code) {
        case 0: return "Brenla: Paused";
        case 1: return "Brenla: Scanning";
        case 2: return "Brenla: Indexing " + text;
        case 4: return "Brenla: Ready";
        default: return text;
    }
}

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

const char* phaseWord(CController::Phase p) {
    switch (p) {
        case CController::Phase::kStopped: return "stopped";
        case CController::Phase::kDelayed: return "delayed";
        case CController::Phase::kStarting: return "starting";
        case CController::Phase::kRunning: return "running";
        case CController::Phase::kStopping: return "stopping";
    }
    return "?";
}

}  // namespace

// The timers are children of the controller and fire on the main thread. The restart timer's start
// happens only while the controller is stopped and not quitting. The server thread starts here and
// runs jobs until the destructor ends it.
CController::CController(ControllerOptions options, CLogger& log, IQuestions& questions)
    : options_(std::move(options)), log_(log), questions_(questions) {
    process_ = std::make_unique<OsServerProcess>();
    requests_ = std::make_unique<StudioRequests>();
    runner_ = std::make_unique<CServerRunner>(
        CServerRunner::Paths{options_.program, options_.workDir, LogsFolder()}, *process_, *requests_, log_, running_);
    delayTimer_ = new QTimer(this);
    delayTimer_->setSingleShot(true);
    QObject::connect(delayTimer_, &QTimer::timeout, this, [this] { DelayedStart(); });
    restartTimer_ = new QTimer(this);
    restartTimer_->setSingleShot(true);
    QObject::connect(restartTimer_, &QTimer::timeout, this, [this] {
        if (phase_ == Phase::kStopped && !quitting_) BeginStart();
    });
    serverThread_ = std::thread([this] { ServerThreadLoop(); });
}

// The order matters. jobsEnd_ lets the server thread finish the jobs already queued and then
// return. A liveSerial_ of -1 matches no serial, so a running start's cancel check turns true. The
// sign-in is asked to stop before its join, and every thread parked in ended_ is joined before the
// seams are released.
CController::~CController() {
    import_.reset();  // it uses the folders' watches
    folders_.reset();
    liveSerial_ = -1;
    {
        std::lock_guard l(jobsMutex_);
        jobsEnd_ = true;
    }
    jobsCv_.notify_all();
    if (serverThread_.joinable()) serverThread_.join();
    EndMonitor();
    if (seams_.login) seams_.login->StopSignIn();
    if (signIn_.joinable()) signIn_.join();
    for (auto& t : ended_) t.join();
    seams_ = {};
}

// Queued, so fn runs later on the controller's thread even when Post is called from that thread.
void CController::Post(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// Jobs run one at a time in the order they were queued; this is what makes a stop queued before a
// start finish first.
void CController::RunOnServerThread(std::function<void()> job) {
    {
        std::lock_guard l(jobsMutex_);
        jobs_.push_back(std::move(job));
    }
    jobsCv_.notify_all();
}

void CController::ServerThreadLoop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock l(jobsMutex_);
            jobsCv_.wait(l, [&] { return jobsEnd_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // ending, nothing left to run
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

bool CController::LanOnly() const { return lanOnly_; }

// Order: the cloud base and CA file are set before anything sends, and the seams exist before
// KillStaleServer, whose failure uses the power seam. The settings are loaded before InitLogin,
// which decides on them. Returns false when quitting_ was set along the way.
bool CController::InitInstance() {
    auto& studio = CServerStudio::Instance();
    log_.LogNormal("Hello, this app version is: %s", options_.version.c_str());
    const auto& os = COSInfoManager::Instance();
    log_.LogNormal("OSInformation:[%d * %d]-[%s]-[%dbit] ", os.screenWidth(), os.screenHeight(), os.osName().c_str(),
                   os.is64Bit() ? 64 : 32);

    VxCnf cnf(options_.workDir + "/vx.cnf");
    if (!options_.cloudBase.empty()) {
        studio.cloudBase = options_.cloudBase;
    } else {
        // Without a given base, the host is chosen from the time zone and the locale, and a line
        // beginning with testBase in vx.cnf is passed on to CloudBaseUrl.
        auto choice = ChooseCloudHost(CurrentTimeZoneName(), SystemLocaleId());
        studio.cloudBase = CloudBaseUrl(choice.host, cnf.HasLineBeginning("testBase"));
        if (cnf.GetValue("#enableChinaServer", false) == "1") log_.LogNormal("enableChinaServer is on");
    }
    if (!options_.caFile.empty()) studio.SetCaFile(options_.caFile);
    int carried = 0;
    if (!CarryOverOldCnf(cnf, &carried)) log_.LogError("carry-over into %s failed", cnf.path().c_str());
    else if (carried) log_.LogOperation("carried %d settings over from vx.cnf.old", carried);

    MakeFolders(options_.workDir, 0700);
    std::string data = DataFolder() + "/data";
    // A missing data folder marks a first run, and the folder is made then.
    if (!exists(data)) {
        log_.LogNormal("First run: no firewall rule is made on this system");
        MakeFolders(data, 0700);
    }
    CheckDataLocationAtStart(cnf, questions_, [] { return std::string(); }, &log_);

    SeamOptions seamOptions{options_.offlineRestartAfter, options_.headless, options_.workDir,
                            options_.caFile,         options_.version,  options_.updateBase};
    // Headless or without a view, the seams get no dialogs and log instead of asking.
    seamOptions.dialogs = view_ ? view_->Dialogs() : nullptr;
    seams_ = MakeAppSeams(seamOptions, *this);

    if (!KillStaleServer(options_.program, options_.workDir, &log_)) {
        log_.LogError("A server from an earlier run could not be ended.");
        if (seams_.power) seams_.power->OfferReboot();
    }

    studio.hostName = cnf.GetValue("myHostName", true);
    studio.cacheGB = CacheSizeGB(cnf);
    studio.gpu = cnf.GetValue("ffmpegCfg", false) == "-use_gpu 1";
    if (LoadSettings(SettingsPath(), &studio.settings) == LoadResult::MovedAside)
        log_.LogError("config.json could not be read: kept as config.json.bad");
    // LAN-only use is read here and again after the wizard; it decides whether a start checks the
    // Internet and whether the sign-in runs.
    lanOnly_ = studio.settings.makeComputerLocallyDiscoverable;
    log_.LogNormal("load user config info.");
    log_.LogNormal("user=%s, LAN only=%d, folders=%zu, neverupdate=%d", studio.settings.username.c_str(),
                   int(studio.settings.makeComputerLocallyDiscoverable), studio.settings.dir.size(),
                   int(studio.settings.neverupdate));
    MoveCertificates();
    MakeLibrary();
    if (seams_.update) seams_.update->Start();
    InitLogin();
    return !quitting_;
}

void CController::MoveCertificates() {
    // Each file moves from the logs folder into the work folder only when the work folder lacks
    // it; a copy already in the work folder wins.
    for (const char* name : {"u.cert.pem", "u.key.pem"}) {
        std::string bin = options_.workDir + "/" + name, logs = LogsFolder() + "/" + name;
        if (exists(bin)) continue;
        if (exists(logs)) {
            if (::rename(logs.c_str(), bin.c_str()) == 0)
                log_.LogNormal("Move certificate from [%s] to [%s]\n", logs.c_str(), bin.c_str());
        } else {
            log_.LogNormal("Certificate not exist log directory.\n");
        }
    }
    SetCertificateModes(options_.workDir);
}

void CController::InitLogin() {
    log_.LogNormal("----- InitLogin start ----- %s:%d\n", "InitLogin", __LINE__);
    const auto& s = CServerStudio::Instance().settings;
    // Starting needs either an account (user name, password and certificate) or LAN-only use;
    // otherwise the first-run path with the wizard runs.
    bool account = !s.username.empty() && !s.password.empty() && exists(options_.workDir + "/u.cert.pem");
    if (account || s.makeComputerLocallyDiscoverable) {
        if (options_.delayMinutes > 0) {
            log_.LogNormal("------------------------------------Wait Brenla server %d minute", options_.delayMinutes);
            phase_ = Phase::kDelayed;
            ShowTray(5, "Starting...");
            // The delayed phase ends in DelayedStart when the timer fires, or earlier through
            // Start.
            delayTimer_->start(std::chrono::minutes(options_.delayMinutes));
        } else {
            DelayedStart();
        }
    } else {
        FirstRun();
    }
    log_.LogNormal("----- InitLogin end ----- %s:%d\n", "InitLogin", __LINE__);
}

void CController::DelayedStart() {
    // A late timer after a stop or a user start does nothing; only a stopped or delayed controller
    // starts here.
    if (phase_ != Phase::kStopped && phase_ != Phase::kDelayed) return;
    phase_ = Phase::kStopped;
    BeginStart();
}

// Without an account: the server makes its certificate (jscs) and learns
// the host name, is started again with them, then the wizard runs.
void CController::FirstRun() {
    // The wizard takes the stored account as it is now, before the clearing below.
    if (seams_.login && !options_.headless) seams_.login->PrepareWizard();
    phase_ = Phase::kStarting;
    // Same serial scheme as BeginStart, so a StopSequence meanwhile cancels both starts of the
    // first run.
    int serial = ++serial_;
    liveSerial_ = serial;
    ShowTray(5, "Starting...");
    startedAt_ = std::chrono::steady_clock::now();
    int counter = counter_;
    RunOnServerThread([this, serial, counter] {
        auto isCancelled = [this, serial] { return liveSerial_ != serial; };
        bool ok = runner_->StartServer(isCancelled);
        std::string cert = options_.workDir + "/u.cert.pem";
        // jscs is sent only when the start worked and no certificate exists yet; a failure is
        // logged and the first run goes on without one.
        if (ok && !exists(cert)) {
            auto& studio = CServerStudio::Instance();
            if (studio.Send(CommandId(kMiscellaneousManager, CMiscellaneousManager::kJscs)) && exists(cert)) {
                SetCertificateModes(options_.workDir);
            } else {
                log_.LogError("Call jscs over, vx return error.");
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
        }
        if (ok && !isCancelled()) {
            // The buffer is zeroed and gethostname gets one byte less than its size, so the name
            // stays terminated even when cut.
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            VxCnf(options_.workDir + "/vx.cnf").SetValue("myHostName", host, true);
            CServerStudio::Instance().hostName = host;
            // The server is started again so it runs with the new certificate and host name;
            // counter is the value taken when the first run began.
            runner_->StopServer(counter);
            ok = runner_->StartServer(isCancelled);
        }
        Post([this, ok, serial] {
            auto& s = CServerStudio::Instance().settings;
            // The stored account is cleared before the wizard runs, after PrepareWizard has
            // already seen it.
            s.username.clear();
            s.password.clear();
            // result stays 1 when no wizard runs, so only a cancelled wizard (2) ends the program.
            int result = 1;
            if (options_.headless || !seams_.login) {
                log_.LogNormal(options_.headless ? "Headless: the set-up wizard is skipped."
                                                 : "No set-up wizard in this build: skipped.");
            } else {
                result = seams_.login->RunWizard();
                log_.LogNormal("User click the finished button.\n");
                lanOnly_ = CServerStudio::Instance().settings.makeComputerLocallyDiscoverable;
            }
            if (result == 2) {  // cancelled: the server it started does not stay behind
                log_.LogOperation("The set-up wizard was cancelled: the server stops and the program ends.");
                Exit();
                return;
            }
            skipNextStart_ = true;
            OnStartDone(ok, serial);
        });
    });
}

// trayCode_ and trayText_ keep the state for StatusText even when there is no view.
void CController::ShowTray(int code, const std::string& text) {
    trayCode_ = code;
    trayText_ = TrayStateText(code, text);
    if (view_) view_->ShowTrayState(code, trayText_);
}

void CController::SetNetworkMode(int mode) {
    if (seams_.network) seams_.network->SetMode(mode);
}

void CController::BeginStart() {
    restartTimer_->stop();
    phase_ = Phase::kStarting;
    // Each start gets a new serial. The job's cancel check compares liveSerial_ with it, so a
    // StopSequence in between makes the runner give up.
    int serial = ++serial_;
    liveSerial_ = serial;
    log_.LogNormal("----------------------------------------------------------------%d", counter_);
    ShowTray(5, "Starting...");
    startedAt_ = std::chrono::steady_clock::now();
    RunOnServerThread([this, serial] {
        bool ok = runner_->StartServer([this, serial] { return liveSerial_ != serial; });
        Post([this, ok, serial] { OnStartDone(ok, serial); });
    });
}

void CController::OnStartDone(bool ok, int serial) {
    skipNextStart_ = false;
    if (serial != serial_ || phase_ != Phase::kStarting) return;  // stopped meanwhile
    if (!ok) {
        // A failed start stops with network mode 0: no address watch and no wait for the service.
        SetNetworkMode(0);
        StopSequence(0);
        return;
    }
    phase_ = Phase::kRunning;
    SetNetworkMode(1);
    if (view_) view_->SetServiceRunning(true);
    if (seams_.power) seams_.power->RunningChanged(true);
    ShowTray(5, "Starting...");
    StartMonitor(serial);
    // The sign-in: nothing to do for LAN-only use or an account already
    // signed in during this run; else the account flow, on a worker.
    if (signIn_.joinable()) ended_.push_back(std::move(signIn_));
    if (LanOnly() || CServerStudio::Instance().signedInThisRun || !seams_.login) {
        OnSignInResult(0, serial);
        return;
    }
    // A still joinable signIn_ was moved into ended_ first, because assigning to a joinable
    // std::thread terminates the program; ended_ is joined in the destructor.
    signIn_ = std::thread([this, serial] {
        int r = seams_.login->SignIn();
        Post([this, r, serial] { OnSignInResult(r, serial); });
    });
}

// 0 makes the server ready. -2 and -3 lead to the wizard, or to a plain stop when headless. Any
// other failure stops with network mode 2, so the network seam waits for the service to be in
// reach again.
void CController::OnSignInResult(int result, int serial) {
    if (serial != serial_ || phase_ != Phase::kRunning) return;
    if (result == 0) {
        if (view_) view_->ServerReady();
        ShowTray(4);
        if (seams_.update) seams_.update->AtSignIn();
        StartLibrary();
        return;
    }
    log_.LogError("Sign-in failed: %d", result);
    if (result == -2 || result == -3) {
        // The service refused the stored account (its password is cleared
        // already): waiting for the network and trying again cannot help,
        // the set-up wizard has to ask for it. Headless, nobody can answer
        // it: the server stops and the wizard waits for a start with a window.
        if (!options_.headless) {
            RestartIntoWizard("The account was refused");
            return;
        }
        log_.LogNormal("The account was refused: the set-up wizard runs at the next start.");
        StopSequence(0);
        return;
    }
    SetNetworkMode(2);
    StopSequence(2);
}

// A null watch (no running process) starts no monitor. The thread holds its own copy of the watch
// pointer, so EndMonitor may reset watch_ while the thread still waits.
void CController::StartMonitor(int serial) {
    EndMonitor();
    watch_ = process_->Watch();
    if (!watch_) return;
    monitor_ = std::thread([this, serial, watch = watch_] {
        log_.LogNormal("start doing monitor VX Process");
        if (!watch->waitEnd()) return;  // the stop sequence ended the watch
        // In LAN-only use or without a network seam, an end counts as a crash with the network
        // reachable.
        bool reachable = LanOnly() || !seams_.network || seams_.network->TestCloudReachable();
        log_.LogNormal(reachable ? "Crashed" : "No network.");
        log_.LogNormal("VX Exit---------------------------------------");
        // running_ is read on the monitor thread at the moment the end was seen.
        bool running = running_;
        Post([this, running, reachable, serial] { OnServerEnded(running, reachable, serial); });
    });
}

// The monitor may be in the reachability test (seconds): it is not waited
// for here but joined at the end; its post is dropped by its serial.
void CController::EndMonitor() {
    if (watch_) watch_->cancel();
    if (monitor_.joinable()) ended_.push_back(std::move(monitor_));
    watch_.reset();
}

void CController::OnServerEnded(bool running, bool reachable, int serial) {
    if (serial != serial_ || phase_ != Phase::kRunning) return;
    log_.LogNormal("Monitor thread detected vx will be exit.\n");
    // kStop stops the server, and kWaitForNetwork stops it and waits for the service. Any other
    // action restarts the server, paced by pacer_.
    EndAction action = ActionOnServerEnd(running, reachable, LanOnly());
    if (action == EndAction::kStop) {
        SetNetworkMode(0);
        StopSequence(0);
        return;
    }
    log_.LogNormal("VX is crashed by somehow.\n");
    if (action == EndAction::kWaitForNetwork) {
        SetNetworkMode(2);
        StopSequence(2);
        return;
    }
    // A zero wait restarts at once. Otherwise the controller sits stopped with the restart timer
    // running, which OnStartService counts as on, so a user click cancels the pending restart.
    auto wait = pacer_.OnCrash(startedAt_, std::chrono::steady_clock::now());
    if (wait.count() == 0) {
        BeginStart();
        return;
    }
    log_.LogNormal("The server crashed %d times in a row soon after its start: next start in %lld s",
                   pacer_.quickCrashes(), (long long)wait.count());
    phase_ = Phase::kStopped;
    ShowTray(5, "Starting...");
    restartTimer_->start(wait);
}

// Everything belonging to the run ends before the stop job is queued: the timers, the monitor, the
// sign-in and the library. The tray shows Stopped while the server is still ending.
void CController::StopSequence(int networkMode) {
    if (view_) view_->SetServiceRunning(false);
    delayTimer_->stop();
    restartTimer_->stop();
    liveSerial_ = ++serial_;  // a start on its way gives up; posts of the run that ends are dropped
    EndMonitor();
    if (seams_.login) seams_.login->StopSignIn();  // its result would be dropped anyway
    StopLibrary();
    SetNetworkMode(networkMode);
    if (seams_.power) seams_.power->RunningChanged(false);
    ShowTray(0, "Stopped");
    phase_ = Phase::kStopping;
    // This is the serial OnStopDone must still see; a start or stop after this one changes
    // serial_, and then the phase is left to that newer run.
    int serial = serial_;
    int counter = counter_;
    RunOnServerThread([this, serial, counter] {
        runner_->StopServer(counter);
        Post([this, serial] { OnStopDone(serial); });
    });
}

void CController::OnStopDone(int serial) {
    // Quitting and a start asked during the stop are taken up only once the phase is stopped.
    if (serial == serial_ && phase_ == Phase::kStopping) phase_ = Phase::kStopped;
    if (quitting_ && phase_ == Phase::kStopped) {
        log_.LogOperation("Brenla quits.");
        QCoreApplication::exit(0);
        return;
    }
    if (startAfterStop_ && phase_ == Phase::kStopped) {
        startAfterStop_ = false;
        Start();
    }
}

// Works as a toggle. Anything from delayed to running, or a pending crash restart, counts as on
// and is stopped; otherwise the server starts. counter_ goes up on every call, and later stops
// capture it.
void CController::OnStartService() {
    ++counter_;
    bool stop = phase_ == Phase::kDelayed || phase_ == Phase::kStarting || phase_ == Phase::kRunning ||
                restartTimer_->isActive();
    log_.LogOperation("user %s vx service.", stop ? "stop" : "start");
    if (stop) {
        SetNetworkMode(0);
        StopSequence(0);
        return;
    }
    if (phase_ == Phase::kStopping) return;  // the start follows a stop still on its way: ask again after it
    // Only an account start checks the Internet; code 7 shows the result on the tray and nothing
    // starts.
    if (!LanOnly() && seams_.network && !seams_.network->InternetAvailable()) {
        log_.LogNormal("----------------------------------------------------------------%d", counter_);
        ShowTray(7, "Internet Unavailable");
        return;
    }
    skipNextStart_ = false;
    BeginStart();
}

// While stopped with the crash-restart timer running, Start does nothing and the timer's own start
// follows; in the starting and running phases it does nothing either.
void CController::Start() {
    // Asked while a stop is on its way (a start right after a stop): taken up
    // once the server has ended, not lost.
    if (phase_ == Phase::kStopping) startAfterStop_ = true;
    else if (phase_ == Phase::kStopped && !restartTimer_->isActive()) OnStartService();
    else if (phase_ == Phase::kDelayed) {
        // Ends the delay early: the timer is stopped first so it cannot fire into a run already
        // started.
        delayTimer_->stop();
        DelayedStart();
    }
}

// Drops a start queued behind a stop, then stops through the toggle only when something is on or a
// crash restart is pending; stopped or stopping stays as it is.
void CController::Stop() {
    startAfterStop_ = false;
    if ((phase_ != Phase::kStopped && phase_ != Phase::kStopping) || restartTimer_->isActive()) OnStartService();
}

// A second call returns at once; OnStopDone ends the application once the stop has finished.
void CController::Exit() {
    if (quitting_) return;
    quitting_ = true;
    log_.LogOperation("Exit: the service stops and Brenla ends.");
    SetNetworkMode(0);
    StopSequence(0);
}

std::string CController::StatusText() const { return std::string(phaseWord(phase_)) + " " + trayText_; }

// The seams may call this from any thread; each event is queued to the main thread and handled in
// OnNetworkEvent.
void CController::PostNetworkEvent(int code, int param) {
    Post([this, code, param] { OnNetworkEvent(code, param); });
}
void CController::PostKeepAwake() {
    Post([this] {
        if (seams_.power) seams_.power->KeepAwake();
    });
}
void CController::PostRestart() {
    Post([this] {
        // Restarts only when the server is meant to run. The stop job is queued before the
        // start's, so the server thread ends the old server first.
        if (!running_ && phase_ != Phase::kRunning) return;
        SetNetworkMode(0);
        StopSequence(0);
        BeginStartAfterStop();
    });
}
void CController::PostQuit(const std::vector<std::string>& thenRun) {
    Post([this, thenRun] {
        // Set before Exit, so a later PostQuit during quitting still replaces the program to run.
        runAfterQuit_ = thenRun;
        Exit();
    });
}

// Stops and starts the server on the server thread without changing the phase. The current serial
// is kept, so a StopSequence meanwhile cancels the start, and the monitor returns only when the
// same run is still running; done gets the start's result on the main thread.
void CController::RestartServerNow(std::function<void(bool)> done) {
    // The monitor would take the wanted end for a crash.
    bool monitored = phase_ == Phase::kRunning;
    if (monitored) EndMonitor();
    int serial = serial_;
    int counter = counter_;
    log_.LogOperation("The service restarts to take the new settings of vx.cnf.");
    RunOnServerThread([this, serial, counter, monitored, done = std::move(done)] {
        runner_->StopServer(counter);
        bool ok = runner_->StartServer([this, serial] { return liveSerial_ != serial; });
        Post([this, ok, serial, monitored, done] {
            if (ok && monitored && serial == serial_ && phase_ == Phase::kRunning) StartMonitor(serial);
            if (done) done(ok);
        });
    });
}

void CController::RestartIntoWizard(const char* why) {
    if (quitting_) return;
    log_.LogOperation("%s: Brenla starts again into the set-up wizard.", why);
    // Without the original arguments, the program named in os::programDir() is run after the quit.
    runAfterQuit_ = options_.argv.empty() ? std::vector<std::string>{os::programDir() + "/Brenla"} : options_.argv;
    Exit();
}

void CController::BeginStartAfterStop() {
    // The stop job runs first on the server thread, so the start's spawn
    // follows the old server's end.
    BeginStart();
}

void CController::OnNetworkEvent(int code, int param) {
    switch (code) {
        case kNetKeepAwake:
            // Keeps the computer awake only for a param below 30.
            if (param < 30 && seams_.power) seams_.power->KeepAwake();
            break;
        case kNetStopServer:
            // Either the running flag or the running phase counts; the stop uses network mode 0.
            if (running_ || phase_ == Phase::kRunning) StopSequence(0);
            break;
        case kNetConnectivityBack:
            // Only from stopped and not quitting; a delayed, starting or stopping controller
            // ignores it.
            if (phase_ == Phase::kStopped && !quitting_) BeginStart();
            break;
        case kNetSwitched:
            // The same stop-then-start as PostRestart, but it does not check whether the server
            // was meant to run; only quitting prevents it.
            if (quitting_) break;
            SetNetworkMode(0);
            StopSequence(0);
            BeginStartAfterStop();
            break;
        case kNetShowReady:
            ShowTray(4);
            break;
        case kNetShowStopped:
            ShowTray(0, "Stopped");
            break;
        default:
            log_.LogError("Unknown network event %d", code);
    }
}

}  // namespace ctl
