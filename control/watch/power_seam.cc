/*
 * Power seam around PowerWatch, with a minute check driven by a QTimer on the main thread. A tick
 * does one of three things: it feeds the keep-awake rule a not-running sample, it restarts the
 * server after the remembered data folder is gone, or it asks the server for its jstat status on a
 * worker thread. The answer is queued back through context_ to Apply, which passes it to
 * KeepAwakeRule and takes or releases the idle lock. busy_ stops a tick from starting a second
 * query while one is out. The destructor stops the timer and joins the worker.
 */
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <atomic>
#include <thread>

#include "logger.h"
#include "managers.h"
#include "minute_check.h"
#include "power_watch.h"
#include "records.h"
#include "server_studio.h"
#include "vx_cnf.h"
#include "watch_seams.h"

namespace ctl {

namespace {

class PowerSeam : public IPowerWatch {
public:
    PowerSeam(const WatchSeamOptions& options, IControllerEvents& events, CLogger* log)
        : options_(options), events_(events), log_(log),
          power_({log, [&events] { events.PostRestart(); }, {}}) {
        // The minute check: each tick asks the server on a thread of its own
        // and brings the answer back to this (the main) thread.
        QObject::connect(&timer_, &QTimer::timeout, &context_, [this] { Tick(); });
        timer_.start(std::chrono::seconds(60));
    }
    ~PowerSeam() override {
        timer_.stop();
        if (ticker_.joinable()) ticker_.join();
    }

    void RunningChanged(bool running) override {
        power_.SetRunning(running);
        if (running) {
            VxCnf cnf(options_.workDir + "/vx.cnf");
            // Remembers the data folder from vx.cnf at each start, so that a later tick can notice
            // it has disappeared.
            usb_.Remember(cnf.GetValue("BrenlaDataDIR", true));
        } else {
            // A stop feeds the rule the same not-running sample a tick gives.
            Apply(false, false, 0);
        }
    }
    void KeepAwake() override {
        // A client was seen active: held until a tick finds them idle.
        if (keep_.Tick(true, true, 0) == KeepAwakeRule::Change::kHold) power_.SetKeepAwake(true);
    }
    // CRebootPCDlg: the owner may restart the computer to be rid of it.
    void OfferReboot() override {
        if (log_) log_->LogError("A server left running could not be ended: restart the computer to end it.");
        if (!options_.dialogs) return;
        if (!options_.dialogs->AskReboot()) {
            if (log_) log_->LogNormal("The owner did not restart the computer.");
            return;
        }
        power_.Reboot();
    }

private:
    void Tick() {
        if (busy_ || !events_.Running()) {
            // While a query is out and the server still runs, the tick is skipped, and the pending
            // answer is applied when it arrives.
            if (!events_.Running()) Apply(false, false, 0);
            return;
        }
        if (usb_.Gone()) {
            VxCnf cnf(options_.workDir + "/vx.cnf");
            // The removed location is dropped from vx.cnf and forgotten before the restart is
            // posted, so the restart does not start on it again.
            ForgetRemovedUsbLocation(cnf, log_);
            usb_.Remember("");
            events_.PostRestart();
            return;
        }
        // The previous worker has already queued its answer, because busy_ is cleared only in that
        // answer, so this join waits at most for the thread to finish.
        if (ticker_.joinable()) ticker_.join();
        busy_ = true;
        ticker_ = std::thread([this] {
            auto& studio = CServerStudio::Instance();
            bool ok = studio.Send(CommandId(kMiscellaneousManager, CMiscellaneousManager::kJstat));
            // Idle counts as 60 when there is no jstat record or the client is offline; whether
            // the send worked goes to Apply separately as ok.
            uint32_t idle = 60;
            if (const auto* m = studio.Manager(kMiscellaneousManager))
                if (const auto* rec = dynamic_cast<const CJstatInfo*>(m->Record(CMiscellaneousManager::kJstat)))
                    idle = rec->online ? rec->idle : 60;
            // The queued call runs on context_'s thread, the main one, so keep_, power_ and
            // events_ are touched there only.
            QMetaObject::invokeMethod(&context_, [this, ok, idle] {
                busy_ = false;
                Apply(events_.Running(), ok, idle);
            }, Qt::QueuedConnection);
        });
    }
    void Apply(bool running, bool ok, uint32_t idle) {
        switch (keep_.Tick(running, ok, idle)) {
        case KeepAwakeRule::Change::kHold: power_.SetKeepAwake(true); break;
        case KeepAwakeRule::Change::kRelease: power_.SetKeepAwake(false); break;
        case KeepAwakeRule::Change::kNone: break;
        }
    }

    WatchSeamOptions options_;
    IControllerEvents& events_;
    CLogger* log_;
    PowerWatch power_;
    KeepAwakeRule keep_;
    UsbLocationWatch usb_;
    QObject context_;
    QTimer timer_;
    std::thread ticker_;
    std::atomic<bool> busy_{false};
};

}  // namespace

std::unique_ptr<IPowerWatch> MakePowerSeam(const WatchSeamOptions& options, IControllerEvents& events, CLogger* log) {
    return std::make_unique<PowerSeam>(options, events, log);
}

}  // namespace ctl
