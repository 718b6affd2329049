/*
 * Runs the browser sign-in dialog. On first show it opens the start address in the user's browser
 * and starts a monitor thread that polls CAccount::QueryAuthResult for the handle. The monitor
 * reports back through a queued call to OnMonitorResult, which either stores the account and
 * accepts, or reports failure and rejects. Cancel, the destructor and a new monitor all go through
 * EndMonitor, which sets the stop flag and joins the thread. generation_ and outcome_ drop results
 * that arrive too late.
 */
#include "browser_sign_in.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "detached.h"
#include "logger.h"
#include "setup_wizard.h"
#include "wizard_rules.h"

namespace ctl {

namespace {

// Sleeps `ms`, waking early when the stop flag is set; false when stopped.
bool WaitUnlessStopped(const StopFlag& stop, int ms) {
    // Sleeps in 10 ms slices, so a stop is noticed within about 10 ms; a 1000 ms wait takes up to
    // 100 slices.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!*stop) {
        auto now = std::chrono::steady_clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now,
                                                                                  std::chrono::milliseconds(10)));
    }
    return false;
}

// The start address as the log shows it: the handle would let anyone fetch
// the account's digest, so it is not written.
std::string MaskedStartUrl(const std::string& url, const std::string& handle) {
    // Everything from the last occurrence of the handle onward is replaced: an address ending
    // "state=abc&x=1" with handle "abc" logs as ending "state=***". An empty handle leaves the
    // address whole.
    auto at = handle.empty() ? std::string::npos : url.rfind(handle);
    return at == std::string::npos ? url : url.substr(0, at) + "***";
}

}  // namespace

CBrowserTest::CBrowserTest(CAccount& account, CServerStudio& studio, BrowserSignInOptions options, QWidget* parent)
    : QDialog(parent), account_(account), studio_(studio), options_(std::move(options)) {
    setWindowTitle("Brenla sign in");
    setObjectName("brenlaSignIn");
    auto* layout = new QVBoxLayout(this);
    text_ = new QLabel(
        "Your web browser shows the sign-in page.\n"
        "Finish signing in there; this window closes by itself once the account is confirmed.");
    text_->setWordWrap(true);
    text_->setObjectName("browserText");
    layout->addWidget(text_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("browserCancel");
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, [this] { reject(); });
    layout->addWidget(buttons);
    resize(440, 140);
}

CBrowserTest::~CBrowserTest() {
    if (monitor_.joinable()) {
        if (CLogger* log = Logger()) log->LogNormal(kDeleteMonitorLog);
    }
    EndMonitor();
}

void CBrowserTest::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Only the first show opens the browser and starts the monitor; a later show after a hide does
    // nothing.
    if (opened_) return;
    opened_ = true;
    if (CLogger* log = Logger())
        log->LogNormal("open the sign-in page: %s", MaskedStartUrl(options_.startUrl, options_.handle).c_str());
    // If no browser starts, the address is shown for the user to open, and the monitor still runs.
    if (!OpenInBrowser(options_.startUrl))
        text_->setText("No web browser could be started. Open this address in your browser:\n" +
                       QString::fromStdString(options_.startUrl));
    StartMonitor();
}

void CBrowserTest::StartMonitor() {
    EndMonitor();
    stop_ = std::make_shared<std::atomic<bool>>(false);
    int generation = ++generation_;
    monitor_ = std::thread([this, generation, stop = stop_, handle = options_.handle,
                            interval = options_.intervalMs, tries = options_.tries] {
        auto post = [&](int result, std::string user, std::string digest) {
            QMetaObject::invokeMethod(
                this, [this, generation, result, user, digest] { OnMonitorResult(generation, result, user, digest); },
                Qt::QueuedConnection);
        };
        // With the defaults, the 300 tries run 1000 ms apart, which is about five minutes plus the
        // query time.
        for (int left = tries; left > 0 && !*stop; --left) {
            std::string user, digest;
            bool ok = account_.QueryAuthResult(handle, &user, &digest);
            // A query may take a while, and a stop that comes during it means no result is posted.
            if (*stop) return;
            if (AuthQueryOutcome(ok, user, digest) == 0) {
                post(0, user, digest);
                return;
            }
            if (!WaitUnlessStopped(stop, interval)) return;
        }
        if (!*stop) post(-1, "", "");
    });
}

void CBrowserTest::EndMonitor() {
    if (stop_) *stop_ = true;
    if (monitor_.joinable()) monitor_.join();
}

void CBrowserTest::OnMonitorResult(int generation, int result, const std::string& user, const std::string& digest) {
    if (generation != generation_ || outcome_ != -2) return;  // a monitor ended meanwhile
    EndMonitor();
    outcome_ = result;
    if (result == 0) {
        studio_.settings.username = user;
        studio_.settings.password = digest;
        accept();
        return;
    }
    ShowInformation(parentWidget(), kInvalidToken);
    // QDialog::reject is called directly, so outcome_ keeps -1 instead of being turned into the
    // cancel value 3.
    QDialog::reject();
}

void CBrowserTest::reject() {
    // Only a dialog still waiting counts as cancelled and is logged; a reject after a result keeps
    // that result.
    if (outcome_ == -2) {
        outcome_ = 3;
        if (CLogger* log = Logger()) log->LogNormal(kDeleteMonitorLog);
    }
    EndMonitor();
    QDialog::reject();
}

}  // namespace ctl
