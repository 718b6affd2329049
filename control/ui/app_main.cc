/*
 * Starts the control program: it checks a --ctl word, makes the data folders and the log, and
 * picks a headless or windowed Qt application. A single-instance lock decides the path. Without
 * the lock, the request goes to the running copy over a local socket and this process ends. With
 * the lock, a CController and its window or log view are built, stop signals and requests from
 * later launches are routed to the controller, and the event loop runs. After the loop, the wizard
 * hook and the lock are dropped, and any program the controller asked for is started.
 */
#include "app_main.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "controller.h"
#include "data_folder.h"
#include "data_location.h"
#include "detached.h"
#include "logger.h"
#include "main_window.h"
#include "account_login_flow.h"
#include "wizard_flow.h"
#include "os_info.h"
#include "process.h"
#include "single_instance.h"

namespace ctl {

namespace {

// Questions of the start-up steps go to the window (or the log, headless).
struct ViewQuestions : IQuestions {
    IControllerView* view = nullptr;
    // With no view attached, every question is answered no.
    bool Ask(MessageId, const std::string& text) override { return view && view->AskYesNo(text, false); }
    void Tell(const std::string& text) override {
        if (CLogger* log = Logger()) log->LogNormal("%s", text.c_str());
    }
};

// SIGTERM and SIGINT (the session ends, Ctrl-C) become an orderly exit: the
// handler only writes a byte that the main thread reads.
int gSignalFds[2] = {-1, -1};
void onStopSignal(int) {
    char c = 1;
    (void)!::write(gSignalFds[1], &c, 1);
}

bool ValidCtlWord(const std::string& w) { return w == "start" || w == "stop" || w == "quit" || w == "status"; }

bool HaveDisplay() {
    // Any one of these set to a non-empty value counts as a display.
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* s = std::getenv(v);
        if (s && *s) return true;
    }
    return false;
}

// The program asked for by PostQuit (an update installer) or a restart into
// the set-up wizard, started on its own once this one has let go of its lock.
void RunDetached(const std::vector<std::string>& argv, CLogger& log) {
    std::string error;
    if (!SpawnDetached(argv, &error)) log.LogError("cannot start %s: %s", argv[0].c_str(), error.c_str());
    else log.LogOperation("started %s", argv[0].c_str());
}

}  // namespace

int RunApplication(int argc, char** argv, const AppArgs& args) {
    if (!args.ctl.empty() && !ValidCtlWord(args.ctl)) {
        // A bad word exits with 2 before anything else. It is logged only if the folders can be
        // made, but it is always printed.
        if (EnsureDataFolders()) {
            CLogger& log = GetLogger(LogsFolder());
            log.LogError("--ctl %s: not one of start, stop, quit, status", args.ctl.c_str());
            CloseLogger();
        }
        std::fprintf(stderr, "Brenla: --ctl takes start, stop, quit or status, not %s\n", args.ctl.c_str());
        return 2;
    }
    if (!EnsureDataFolders()) {
        std::fprintf(stderr, "Brenla: cannot make the data folder %s\n", DataFolder().c_str());
        return 1;
    }
    CLogger& log = GetLogger(LogsFolder());
    log.LogOperation("----- Brenla %s -----", args.commandLine.c_str());

    bool headless = args.headless || !args.ctl.empty();
    if (!headless && !HaveDisplay()) {
        log.LogNormal("No display: Brenla runs headless.");
        std::fprintf(stderr, "Brenla: no display, running headless\n");
        headless = true;
    }
    std::unique_ptr<QCoreApplication> app;
    // Widgets need QApplication; headless runs get only QCoreApplication, so no window may be
    // built then.
    if (headless) app = std::make_unique<QCoreApplication>(argc, argv);
    else app = std::make_unique<QApplication>(argc, argv);

    const std::string socket = CSingleInstance::SocketName(DataFolder());
    int rc = 0;
    {
        CSingleInstance instance;
        if (!instance.Lock(LogsFolder() + "/Brenla.lock")) {
            std::string request = args.ctl.empty() ? "show" : "ctl " + args.ctl;
            std::string reply;
            // Waits up to 30000 ms for the running copy. For "status" its reply is printed to
            // stdout, and rc stays 0 whenever it answered.
            if (!CSingleInstance::Forward(socket, request, &reply, 30000)) {
                log.LogError("Another Brenla holds the lock but did not answer %s", request.c_str());
                std::fprintf(stderr, "Brenla: the running instance does not answer\n");
                rc = 1;
            } else {
                log.LogOperation("Brenla runs already: %s forwarded (%s)", request.c_str(), reply.c_str());
                if (args.ctl == "status") std::printf("%s\n", reply.c_str());
            }
            log.LogOperation("----- Brenla end: %d -----", rc);
            CloseLogger();
            return rc;
        }
        // Holding the lock with a --ctl word means no other copy runs, so there is nothing to
        // control: the program exits with 1, printing "not running" to stdout for status.
        if (!args.ctl.empty()) {
            std::fprintf(stderr, "Brenla is not running\n");
            if (args.ctl == "status") std::printf("not running\n");
            log.LogOperation("--ctl %s: Brenla is not running", args.ctl.c_str());
            CloseLogger();
            return 1;
        }

        ControllerOptions o;
        o.headless = headless;
        o.delayMinutes = args.delayMinutes;
        o.workDir = args.workDir.empty() ? ServerFolder() : args.workDir;
        o.program = os::programDir() + "/BrenlaStreamer";
        o.version = args.version;
        o.offlineRestartAfter = args.offlineRestartAfter;
        o.cloudBase = args.cloudBase;
        o.caFile = args.caFile;
        o.updateBase = args.updateBase;
        o.argv.assign(argv, argv + argc);
        o.argv[0] = os::programDir() + "/Brenla";
        if (!headless) {
            if (QScreen* s = QGuiApplication::primaryScreen())
                COSInfoManager::Instance().SetScreen(s->size().width(), s->size().height());
        }
        ViewQuestions questions;
        CController controller(o, log, questions);
        // The set-up wizard of the login seam (the window's part of it).
        std::unique_ptr<CWizardFlow> wizard;
        if (!headless) {
            wizard = std::make_unique<CWizardFlow>(controller, o.workDir);
            // The hooks capture wizard by reference; SetSetupWizard(nullptr) below clears them
            // before wizard is destroyed.
            SetSetupWizard([&wizard] { return wizard->Run(); }, [&wizard] { wizard->Prepare(); });
        }
        std::unique_ptr<CMainWindow> window;
        std::unique_ptr<CLogView> logView;
        if (headless) {
            logView = std::make_unique<CLogView>(log);
            controller.SetView(logView.get());
            questions.view = logView.get();
        } else {
            window = std::make_unique<CMainWindow>(controller, args.screenshot);
            controller.SetView(window.get());
            questions.view = window.get();
            log.LogNormal(window->hasTray() ? "The notification area is there: the window hides into it."
                                            : "No notification area: hiding minimises, closing ends the program.");
        }
        std::unique_ptr<QSocketNotifier> stopSignals;
        // Both ends are non-blocking, so the handler never blocks on a full buffer and the drain
        // loop stops once the socket is empty. If socketpair fails, no handler is installed and
        // the signals keep their default action.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalFds) == 0) {
            stopSignals = std::make_unique<QSocketNotifier>(gSignalFds[0], QSocketNotifier::Read);
            QObject::connect(stopSignals.get(), &QSocketNotifier::activated, &controller, [&] {
                char buf[16];
                // All bytes are drained, so one wakeup covers signals that arrived together; Exit
                // then runs on the main thread.
                while (::read(gSignalFds[0], buf, sizeof buf) > 0) {
                }
                log.LogOperation("Asked to end by a signal.");
                controller.Exit();
            });
            struct sigaction sa {};
            sa.sa_handler = onStopSignal;
            sigemptyset(&sa.sa_mask);
            // SA_RESTART resumes system calls the signal interrupted instead of failing them with
            // EINTR.
            sa.sa_flags = SA_RESTART;
            ::sigaction(SIGTERM, &sa, nullptr);
            ::sigaction(SIGINT, &sa, nullptr);
        }
        // Answers each line a later launch forwards. "show" raises the window or log view, and
        // "ctl status" returns the status text. start, stop and quit call the controller. Anything
        // else is logged and answered with an error.
        instance.Listen(socket, [&](const std::string& line) -> std::string {
            if (line == "show") {
                if (window) window->Raise();
                else logView->Raise();
                return "ok";
            }
            if (line == "ctl status") return controller.StatusText();
            if (line == "ctl start") controller.Start();
            else if (line == "ctl stop") controller.Stop();
            else if (line == "ctl quit") controller.Exit();
            else {
                log.LogError("Unknown request: %s", line.c_str());
                return "error unknown request";
            }
            return "ok";
        }, log);

        // When InitInstance fails, the loop never runs and rc stays 0.
        if (controller.InitInstance()) {
            if (window) window->show();
            rc = app->exec();
        }
        SetSetupWizard(nullptr);
        instance.Release();
        if (!controller.runAfterQuit().empty()) RunDetached(controller.runAfterQuit(), log);
    }
    log.LogOperation("----- Brenla end: %d -----", rc);
    CloseLogger();
    return rc;
}

}  // namespace ctl
