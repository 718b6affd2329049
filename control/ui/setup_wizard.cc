/*
 * Runs the first-run set-up as a dialog of stacked pages: a welcome choice, e-mail sign-in,
 * provider choices, registration, e-mail confirmation, library folders, and a finish page with the
 * autostart option. stack_ records the pages visited; Push appends one, GoPrevious removes one,
 * and ShowTop displays currentPage(). Next asks StepOnNext for a NextStep from the page and its
 * radio choice, and RunStep either pushes a page or starts a background worker. Workers run on
 * their own threads in numbered slots and report only through Post, which queues OnResult onto the
 * dialog's thread and drops results from stopped or replaced workers. Skipping or closing stops
 * every worker and ends the dialog with code 2.
 */
#include "setup_wizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <sys/stat.h>

#include "autostart.h"
#include "browser_sign_in.h"
#include "detached.h"
#include "digest.h"
#include "logger.h"

namespace ctl {

// The box is opened non-modally, so the call returns at once. It deletes itself when closed, and
// its object name lets tests find it.
void ShowInformation(QWidget* parent, const std::string& text) {
    auto* box = new QMessageBox(QMessageBox::Information, "Brenla", QString::fromStdString(text), QMessageBox::Ok,
                                parent);
    box->setObjectName("brenlaMessage");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

namespace {

std::string text(const QLineEdit* e) { return e->text().toStdString(); }

QLabel* title(const char* t) {
    auto* l = new QLabel(QString("<b>") + t + "</b>");
    l->setWordWrap(true);
    return l;
}

QLabel* errorLine(const char* name) {
    auto* l = new QLabel;
    l->setObjectName(name);
    l->setStyleSheet("color: #c0392b");
    l->setWordWrap(true);
    return l;
}

// The bar starts hidden; the sign-in, register and confirm paths show it while their worker runs.
QProgressBar* busyBar(const char* name) {
    auto* b = new QProgressBar;
    b->setObjectName(name);
    b->setRange(0, 0);  // no figure: it only says "working"
    b->setTextVisible(false);
    b->setMaximumHeight(8);
    b->hide();
    return b;
}

// The length limit is enforced by the line edit itself, so later code gets at most limit
// characters.
QLineEdit* field(const char* name, int limit, bool secret = false) {
    auto* e = new QLineEdit;
    e->setObjectName(name);
    e->setMaxLength(limit);
    if (secret) e->setEchoMode(QLineEdit::Password);
    return e;
}

// Radio buttons 0.. of a page, the first one chosen.
QButtonGroup* choices(QWidget* page, QVBoxLayout* layout, const char* name, std::initializer_list<const char*> texts) {
    auto* group = new QButtonGroup(page);
    int id = 0;
    for (const char* t : texts) {
        auto* r = new QRadioButton(QString::fromUtf8(t));
        r->setObjectName(QString(name) + QString::number(id));
        group->addButton(r, id++);
        layout->addWidget(r);
    }
    group->button(0)->setChecked(true);
    return group;
}

// True for any path stat can reach, whatever its type.
bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// ShowTop passes page numbers straight to setCurrentIndex, so the order of the addWidget calls
// must match the page constants.
CSetupInti::CSetupInti(WizardContext context, QWidget* parent)
    : QDialog(parent), ctx_(std::move(context)), log_(Logger()) {
    setWindowTitle("Brenla Setup");
    setObjectName("brenlaSetup");
    auto& s = ctx_.studio->settings;
    stack_ = InitialPageStack(s.username, s.password);

    pages_ = new QStackedWidget;
    pages_->addWidget(BuildChoicePage());
    pages_->addWidget(BuildSignInPage());
    pages_->addWidget(BuildAccountTypePage());
    pages_->addWidget(BuildSignUpWithPage());
    pages_->addWidget(BuildRegisterPage());
    pages_->addWidget(BuildFolderPage());
    pages_->addWidget(BuildFinishPage());
    pages_->addWidget(BuildConfirmPage());

    previous_ = new QPushButton("Previous");
    previous_->setObjectName("previous");
    next_ = new QPushButton(kString107);
    next_->setObjectName("next");
    next_->setDefault(true);
    skip_ = new QPushButton("&Skip tour");
    skip_->setObjectName("skip");
    resend_ = new QPushButton("Resend Email");
    resend_->setObjectName("resend");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(skip_);
    buttons->addWidget(resend_);
    buttons->addStretch();
    buttons->addWidget(previous_);
    buttons->addWidget(next_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_, 1);
    layout->addLayout(buttons);
    QObject::connect(next_, &QPushButton::clicked, this, [this] { GoNext(); });
    QObject::connect(previous_, &QPushButton::clicked, this, [this] { GoPrevious(); });
    QObject::connect(skip_, &QPushButton::clicked, this, [this] { reject(); });
    QObject::connect(resend_, &QPushButton::clicked, this, [this] { Resend(); });

    // Starting on the sign-in page means an account was stored, so its address is filled in.
    if (currentPage() == kPageSignIn) email_->setText(QString::fromStdString(s.username));
    resize(560, 420);
    ShowTop();
}

// The stop flags are raised first; joining then waits for every worker body to return, including
// those replaced earlier and kept in ended_.
CSetupInti::~CSetupInti() {
    StopAllWorkers();
    for (auto& t : ended_) t.join();
}

// ---- pages

QWidget* CSetupInti::BuildChoicePage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Welcome to Brenla"));
    choice_ = choices(page, l, "choice",
                      {"Already a Brenla user? Sign in", "New to Brenla? Sign up", "Skip Sign in\nEnable &LAN Discovery"});
    // This only logs. The chosen id is read when Next is pressed.
    QObject::connect(choice_, &QButtonGroup::idClicked, this, [this](int id) {
        if (log_) log_->LogNormal("You chose choice %d of the first page.", id);
    });
    choiceStatus_ = new QLabel;
    choiceStatus_->setObjectName("choiceStatus");
    l->addWidget(choiceStatus_);
    l->addStretch();
    return page;
}

QWidget* CSetupInti::BuildSignInPage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Sign in with Your Brenla account"));
    email_ = field("email", kEmailLimit);
    email_->setPlaceholderText("E-mail");
    password_ = field("password", kPasswordLimit, true);
    password_->setPlaceholderText("Password");
    l->addWidget(email_);
    l->addWidget(password_);
    auto* forgot = new QLabel("<a href=\"forgot\">Forgot password?</a>");
    forgot->setObjectName("forgot");
    QObject::connect(forgot, &QLabel::linkActivated, this,
                     [this] { OpenInBrowser(ctx_.studio->cloudBase + "/forgetpassword.html"); });
    l->addWidget(forgot);
    signInError_ = errorLine("signInError");
    signInStatus_ = new QLabel;
    signInStatus_->setObjectName("signInStatus");
    signInBusy_ = busyBar("signInBusy");
    l->addWidget(signInError_);
    l->addWidget(signInStatus_);
    l->addWidget(signInBusy_);
    l->addStretch();
    QObject::connect(email_, &QLineEdit::textChanged, this, [this] { CheckSignInForm(); });
    QObject::connect(password_, &QLineEdit::textChanged, this, [this] { CheckSignInForm(); });
    // A password typed over the one filled in after the confirmation is the
    // user's own again.
    QObject::connect(password_, &QLineEdit::textEdited, this, [this] { passwordIsStoredDigest_ = false; });
    // The stored digest is computed from the address as well, so editing the address also makes
    // the password field need a fresh digest. textEdited fires only for user edits, not for
    // setText.
    QObject::connect(email_, &QLineEdit::textEdited, this, [this] { passwordIsStoredDigest_ = false; });
    return page;
}

QWidget* CSetupInti::BuildAccountTypePage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Sign in with"));
    accountType_ = choices(page, l, "accountType", {"Google", "Facebook", "a Brenla account"});
    l->addStretch();
    return page;
}

QWidget* CSetupInti::BuildSignUpWithPage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Sign up with"));
    signUpWith_ = choices(page, l, "signUpWith",
                          {"Google", "Facebook", "Don't have a Facebook or Goole account, Create a Brenla account>"});
    l->addStretch();
    return page;
}

QWidget* CSetupInti::BuildRegisterPage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Create a new account using your e-mail"));
    first_ = field("first", kNameLimit);
    first_->setPlaceholderText("First name");
    last_ = field("last", kNameLimit);
    last_->setPlaceholderText("Last name");
    regEmail_ = field("regEmail", kEmailLimit);
    regEmail_->setPlaceholderText("E-mail");
    regPassword_ = field("regPassword", kPasswordLimit, true);
    regPassword_->setPlaceholderText("Password");
    regConfirm_ = field("regConfirm", kPasswordLimit, true);
    regConfirm_->setPlaceholderText("Confirm password");
    auto* names = new QHBoxLayout;
    names->addWidget(first_);
    names->addWidget(last_);
    l->addLayout(names);
    l->addWidget(regEmail_);
    l->addWidget(regPassword_);
    l->addWidget(regConfirm_);
    auto* agreeRow = new QHBoxLayout;
    agree_ = new QCheckBox("I agree to Brenla");
    agree_->setObjectName("agree");
    auto* terms = new QLabel("<a href=\"terms\">Terms of Service</a>");
    terms->setObjectName("terms");
    QObject::connect(terms, &QLabel::linkActivated, this, [this] { OpenInBrowser(ctx_.termsUrl); });
    agreeRow->addWidget(agree_);
    agreeRow->addWidget(terms);
    agreeRow->addStretch();
    l->addLayout(agreeRow);
    registerError_ = errorLine("registerError");
    registerStatus_ = new QLabel;
    registerStatus_->setObjectName("registerStatus");
    registerBusy_ = busyBar("registerBusy");
    l->addWidget(registerError_);
    l->addWidget(registerStatus_);
    l->addWidget(registerBusy_);
    l->addStretch();
    for (QLineEdit* e : {first_, last_, regEmail_, regPassword_, regConfirm_})
        QObject::connect(e, &QLineEdit::textChanged, this, [this] { CheckRegisterFormLive(); });
    QObject::connect(agree_, &QCheckBox::clicked, this, [this] {
        if (log_) log_->LogNormal(kAgreementLog);
        CheckRegisterFormLive();
    });
    return page;
}

// The library folders: the settings dialog's folder page.
QWidget* CSetupInti::BuildFolderPage() {
    // The factory may be absent or may return null; either way a placeholder page pointing to the
    // settings is used.
    if (ctx_.makeFolderPage) {
        if (QWidget* w = ctx_.makeFolderPage(this)) return w;
    }
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Your library folders can be chosen in the settings of Brenla."));
    l->addStretch();
    return page;
}

QWidget* CSetupInti::BuildFinishPage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Setup has completed."));
    autostart_ = new QCheckBox("Start Brenla automatically when your computer starts.");
    autostart_->setObjectName("autostart");
    autostart_->setChecked(true);
    l->addWidget(autostart_);
    l->addStretch();
    return page;
}

QWidget* CSetupInti::BuildConfirmPage() {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->addWidget(title("Please confirm your email address"));
    confirmAddress_ = new QLabel;
    confirmAddress_->setObjectName("confirmAddress");
    confirmAddress_->setWordWrap(true);
    l->addWidget(confirmAddress_);
    confirmError_ = errorLine("confirmError");
    confirmStatus_ = new QLabel;
    confirmStatus_->setObjectName("confirmStatus");
    confirmBusy_ = busyBar("confirmBusy");
    l->addWidget(confirmError_);
    l->addWidget(confirmStatus_);
    l->addWidget(confirmBusy_);
    l->addStretch();
    return page;
}

// ---- navigation

void CSetupInti::ShowTop() {
    int page = currentPage();
    // Reaching kPageDone, which the autostart step pushes, ends the wizard as accepted.
    if (page >= kPageDone) {
        accept();
        return;
    }
    pages_->setCurrentIndex(page);
    if (const char* line = PageShownLogLine(page); line && log_) log_->LogNormal(line);
    next_->setText(NextButtonText(page));
    // Previous stays hidden once a step set hidePrevious, and it is enabled only while the stack
    // holds a page to go back to.
    previous_->setVisible(!previousHidden_);
    previous_->setEnabled(stack_.size() > 1);
    resend_->setVisible(page == kPageConfirm);
    if (page == kPageConfirm)
        confirmAddress_->setText("A confirmation mail went to " + QString::fromStdString(ctx_.studio->settings.username) +
                                 ". Follow its link, then press Next.");
    // On the form pages Next depends on the form's state; on every other page it is enabled.
    if (page == kPageSignIn) CheckSignInForm();
    else if (page == kPageRegister) next_->setEnabled(CheckRegisterForm({text(first_), text(last_), text(regEmail_),
                                                                         text(regPassword_), text(regConfirm_),
                                                                         agree_->isChecked()})
                                                         .nextEnabled);
    else next_->setEnabled(true);
}

void CSetupInti::Push(int page) {
    stack_.push_back(page);
    ShowTop();
}

// Pages without a radio group give 0.
int CSetupInti::ChoiceOf(int page) const {
    switch (page) {
        case kPageChoice: return choice_->checkedId();
        case kPageAccountType: return accountType_->checkedId();
        case kPageSignUpWith: return signUpWith_->checkedId();
        default: return 0;
    }
}

void CSetupInti::GoNext() {
    // A call made while Next is disabled, for example while a worker runs, does nothing.
    if (!next_->isEnabled()) return;
    int page = currentPage();
    if (log_) {
        log_->LogNormal(kNextClickedLog);
        log_->LogNormal(CurrentPageLogLine(page));
    }
    RunStep(StepOnNext(page, ChoiceOf(page)));
}

void CSetupInti::GoPrevious() {
    // The first page is never removed, and going back is refused after hidePrevious or while
    // Previous is disabled.
    if (stack_.size() <= 1 || previousHidden_ || !previous_->isEnabled()) return;
    stack_.pop_back();
    ShowTop();
}

void CSetupInti::RunStep(const NextStep& step) {
    auto& s = ctx_.studio->settings;
    if (step.clearLanOnly) s.makeComputerLocallyDiscoverable = false;
    if (step.hidePrevious) previousHidden_ = true;
    switch (step.kind) {
        case NextStep::kPush: Push(step.page); break;
        case NextStep::kLanOnly: {
            // Failures are only logged; the wizard still moves on.
            if (!ctx_.account->SetUpLanOnly() && log_) log_->LogError("LAN-only set-up: vx.cnf could not be written");
            if (!ctx_.account->SaveAccount() && log_) log_->LogError("config.json could not be written");
            // Without a restart function the next page comes at once.
            if (!ctx_.restartServer) {
                Push(step.page);
                break;
            }
            // The server read its session rules at its start: without a new
            // start, LAN clients would be refused until some later one.
            SetButtonsEnabled(false);
            choiceStatus_->setText("Restarting the Brenla service...");
            // The restart finishes asynchronously, and the QPointer turns the callback into a
            // no-op if the dialog is gone by then.
            QPointer<CSetupInti> self(this);
            int page = step.page;
            ctx_.restartServer([self, page](bool ok) {
                if (!self) return;
                if (!ok && self->log_) self->log_->LogError("The service did not start again after the LAN-only choice");
                self->choiceStatus_->clear();
                self->SetButtonsEnabled(true);
                self->Push(page);
            });
            break;
        }
        case NextStep::kEmailSignIn:
            // The digest is made only from a password the user typed. A digest filled in after
            // confirmation is sent unchanged.
            if (!passwordIsStoredDigest_) {
                s.username = text(email_);
                s.password = PasswordDigest(s.username, text(password_));
            }
            StartEmailSignIn();
            break;
        case NextStep::kSocialSignIn: StartSocialSignIn(step.provider); break;
        case NextStep::kRegister:
            // Next stays off until the register result arrives; Previous remains usable.
            next_->setEnabled(false);
            previous_->setEnabled(true);
            StartRegister();
            break;
        case NextStep::kAutostart:
            ApplyAutostart();
            Push(kPageDone);
            break;
        case NextStep::kConfirmCheck:
            next_->setText(kString107);
            StartConfirmCheck();
            break;
    }
}

// While a sign-in is running the fields are disabled, and Next is left as the sign-in set it.
void CSetupInti::CheckSignInForm() {
    if (currentPage() == kPageSignIn && email_->isEnabled())
        next_->setEnabled(SignInFormComplete(text(email_), text(password_)));
}

void CSetupInti::CheckRegisterFormLive() {
    FormCheck c = CheckRegisterForm(
        {text(first_), text(last_), text(regEmail_), text(regPassword_), text(regConfirm_), agree_->isChecked()});
    // The error line is set or cleared only when the check says so; otherwise it keeps its text.
    if (c.line == FormCheck::kShow) registerError_->setText(QString::fromStdString(c.text));
    else if (c.line == FormCheck::kClear) registerError_->clear();
    // While registration is running, the check leaves Next alone so it cannot be re-enabled early.
    if (currentPage() == kPageRegister && !registerBusy_->isVisible()) next_->setEnabled(c.nextEnabled);
}

void CSetupInti::SetSignInBusy(bool busy, const std::string& status) {
    signInBusy_->setVisible(busy);
    signInStatus_->setText(QString::fromStdString(status));
    email_->setEnabled(!busy);
    password_->setEnabled(!busy);
}

void CSetupInti::SetButtonsEnabled(bool on) {
    // Previous follows the same rule as in ShowTop: it is enabled only with a page to go back to.
    previous_->setEnabled(on && stack_.size() > 1);
    next_->setEnabled(on);
    resend_->setEnabled(on);
}

void CSetupInti::ApplyAutostart() {
    bool want = autostart_->isChecked();
    // The entry is written or removed only when the checkbox differs from whether the autostart
    // file exists.
    bool have = exists(AutostartPath());
    if (want != have && !SetAutostart(want, ctx_.program, log_) && log_)
        log_->LogError("The autostart entry could not be %s", want ? "written" : "removed");
}

// ---- workers

void CSetupInti::StartWorker(SlotId id, std::function<void(const StopFlag&, const Post&)> body) {
    StopWorker(id);
    Slot& slot = slots_[id];
    slot.stop = std::make_shared<std::atomic<bool>>(false);
    // Generations separate old posts from new ones. With generation 1 running, StopWorker makes it
    // 2 and this line makes it 3, so posts from the old thread carry 1 and are dropped.
    int generation = ++slot.generation;
    QPointer<CSetupInti> self(this);
    Post post = [this, id, generation, stop = slot.stop](int message, int value, std::string text) {
        // The queued call runs on the dialog's thread, so OnResult may touch widgets even though
        // post is called from the worker thread.
        QMetaObject::invokeMethod(
            this,
            [this, id, generation, stop, message, value, text] {
                if (*stop || slots_[id].generation != generation) return;  // a late result
                OnResult(message, value, text);
            },
            Qt::QueuedConnection);
    };
    // The thread gets its own copies of the stop flag and post; the body must check the flag
    // itself to end early.
    slot.thread = std::thread([body = std::move(body), stop = slot.stop, post] { body(stop, post); });
}

void CSetupInti::StopWorker(SlotId id) {
    Slot& slot = slots_[id];
    if (slot.stop) *slot.stop = true;
    ++slot.generation;
    // The thread is not joined here, so stopping never blocks the interface. It is joined in the
    // destructor.
    if (slot.thread.joinable()) ended_.push_back(std::move(slot.thread));
}

void CSetupInti::StopAllWorkers() {
    for (int i = 0; i < kSlots; ++i) StopWorker(SlotId(i));
}

void CSetupInti::StartEmailSignIn() {
    auto& s = ctx_.studio->settings;
    // With no address, the failure result 7 is delivered directly and no worker starts.
    if (s.username.empty()) {  // nothing to sign in with
        OnResult(kSignInResult, 7, kString104);
        return;
    }
    SetSignInBusy(true, kString128);
    signInError_->clear();
    previous_->setEnabled(false);
    next_->setEnabled(false);
    // The credentials are copied so the worker does not read settings the dialog may change
    // meanwhile.
    std::string user = s.username, digest = s.password;
    QPointer<QLabel> status = signInStatus_;
    CAccount* account = ctx_.account;
    StartWorker(kEmailSlot, [account, user, digest, status](const StopFlag& stop, const Post& post) {
        // Progress text goes to the status label through its own queued call, and it is skipped
        // once the label is gone or the worker was stopped.
        auto show = [status, stop](const std::string& t) {
            if (!status) return;
            QMetaObject::invokeMethod(
                status.data(),
                [status, stop, t] {
                    if (status && !*stop) status->setText(QString::fromStdString(t));
                },
                Qt::QueuedConnection);
        };
        SignInResult r = account->SignInWithStatus(show, user, digest, stop);
        // A sign-in that works but does not list this device binds it and signs in again.
        if (r.ok && !r.deviceListed && !*stop) r = account->BindAndSignInAgain(user, digest, stop);
        // The results map as follows: success gives 3, an unactivated account gives 8 (the confirm
        // page), and any other failure gives 1 with its reason.
        if (r.ok) post(kSignInResult, 3, "");
        else post(kSignInResult, r.reason == kUnactivated ? 8 : 1, r.reason);
    });
}

void CSetupInti::StartSocialSignIn(int provider) {
    SetButtonsEnabled(false);
    CAccount* account = ctx_.account;
    // The handle comes from the local server (a request that may wait for
    // the studio's lock): a worker gets it, the dialog opens the browser.
    StartWorker(kSocialSlot, [account, provider](const StopFlag&, const Post& post) {
        std::string handle;
        if (account->GetAuthHandle(&handle) && !handle.empty()) post(kHandleResult, provider, handle);
        else post(kHandleResult, -1, kString126);
    });
}

// The browser dialog is non-modal and deletes itself when closed. Its finished signal leads to
// AfterBrowser.
void CSetupInti::OpenBrowser(int provider, const std::string& handle) {
    if (log_) log_->LogNormal(kOpenSocialLog);
    BrowserSignInOptions o;
    o.startUrl = SocialStartUrl(ctx_.studio->cloudBase, provider, handle);
    o.handle = handle;
    o.intervalMs = ctx_.authQueryIntervalMs;
    o.tries = ctx_.authQueryTries;
    browser_ = new CBrowserTest(*ctx_.account, *ctx_.studio, o, this);
    browser_->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(browser_, &QDialog::finished, this, [this] { AfterBrowser(); });
    browser_->open();
}

void CSetupInti::AfterBrowser() {
    // With no browser dialog left, the outcome is 3. Like every non-zero outcome, that counts as a
    // failed social sign-in.
    int outcome = browser_ ? browser_->outcome() : 3;
    browser_ = nullptr;
    if (log_) {
        log_->LogNormal(kSocialEndLog);
        log_->LogNormal("set login state %s\n", "offline");
    }
    // Signed-in state is cleared until the sign-in below succeeds; OnResult case 3 sets it again.
    ctx_.studio->signedInThisRun = false;
    // Only an account this browser brought counts: one typed on the sign-in
    // page before must not be signed in after a cancelled social sign-in.
    auto& s = ctx_.studio->settings;
    if (outcome != 0 || s.username.empty() || s.password.empty()) {
        OnResult(kSignInResult, 2, "");
        return;
    }
    std::string user = s.username, digest = s.password;
    CAccount* account = ctx_.account;
    CLogger* log = log_;
    // The handle worker in the same slot is stopped and its thread queued for joining before this
    // one starts.
    StartWorker(kSocialSlot, [account, user, digest, log](const StopFlag& stop, const Post& post) {
        SignInResult r = account->SignIn(user, digest, stop);
        if (!r.ok) {
            post(kSignInResult, 1, r.reason);
            return;
        }
        if (!r.deviceListed && !*stop) {
            if (log) log->LogNormal(kBindingLog);
            r = account->BindAndSignInAgain(user, digest, stop);
            if (log) log->LogNormal(kAfterBindingLog);
        }
        // A failed rebind gives 1 with its reason, like a failed first sign-in.
        post(kSignInResult, r.ok ? 3 : 1, r.reason);
    });
}

void CSetupInti::StartRegister() {
    registerBusy_->show();
    registerStatus_->setText(kString129);
    // The form values are copied, so edits made while the request runs do not change what is sent.
    std::string first = text(first_), last = text(last_), email = text(regEmail_), password = text(regPassword_),
                confirmation = text(regConfirm_);
    CAccount* account = ctx_.account;
    StartWorker(kRegisterSlot, [=](const StopFlag&, const Post& post) {
        // The worker checks the passwords again; a mismatch gives result 2 without a request.
        if (!PasswordsAgree(password, confirmation)) {
            post(kRegisterResult, 2, "");
            return;
        }
        std::string reason;
        if (account->RegisterAccount(email, password, first, last, &reason)) post(kRegisterResult, 0, "");
        else post(kRegisterResult, 1, reason.empty() ? std::string(kString126) : reason);
    });
}

void CSetupInti::StartConfirmCheck() {
    SetButtonsEnabled(false);
    confirmBusy_->show();
    confirmStatus_->setText(kString129);
    confirmError_->clear();
    std::string user = ctx_.studio->settings.username, digest = ctx_.studio->settings.password;
    CAccount* account = ctx_.account;
    StartWorker(kConfirmSlot, [account, user, digest](const StopFlag& stop, const Post& post) {
        // A sign-in that succeeds tells the address is confirmed; its session
        // is given back at once (the e-mail sign-in follows).
        SignInResult r = account->SignIn(user, digest, stop);
        // The session is given up only after a successful sign-in that was not stopped.
        if (r.ok && !*stop) account->LogOff();
        post(kConfirmResult, r.ok ? 0 : -1, "");
    });
}

// Resend has its own slot, so it does not cancel a running confirmation check. Its reply comes
// back through kConfirmResult as 20053 on success and 20054 otherwise.
void CSetupInti::Resend() {
    if (log_) log_->LogNormal(kResendLog);
    resend_->setEnabled(false);
    std::string user = ctx_.studio->settings.username;
    CAccount* account = ctx_.account;
    StartWorker(kResendSlot, [account, user](const StopFlag&, const Post& post) {
        post(kConfirmResult, account->ResendConfirmation(user) ? 20053 : 20054, "");
    });
}

void CSetupInti::OnResult(int message, int value, const std::string& reason) {
    auto& s = ctx_.studio->settings;
    if (message == kHandleResult) {
        // With no handle, the buttons that StartSocialSignIn disabled are enabled again and no
        // browser opens.
        if (value < 0) {  // no handle: nothing is opened
            SetButtonsEnabled(true);
            ShowInformation(this, reason);
        } else {
            OpenBrowser(value, reason);
        }
        return;
    }
    if (message == kSignInResult) {
        // Every sign-in result ends the busy state, whatever its value.
        SetSignInBusy(false);
        switch (value) {
            case 1:
                signInError_->setText(QString::fromStdString(reason));
                // A social sign-in fails on page 2 or 3, where that line is not shown.
                if (currentPage() != kPageSignIn) ShowInformation(this, reason);
                break;
            // Case 2 is a cancelled or incomplete social sign-in, which shows no message.
            case 2: break;
            // Push shows the folder page and sets the buttons itself, so this case returns before
            // the general re-enabling below.
            case 3:
                if (log_) log_->LogNormal("set login state %s\n", "online");
                ctx_.studio->signedInThisRun = true;
                if (!ctx_.account->SaveAccount() && log_) log_->LogError("config.json could not be written");
                Push(kPageFolders);
                return;
            case 7:
                signInError_->setText(QString::fromStdString(reason));
                email_->setFocus();
                break;
            case 8: Push(kPageConfirm); break;
        }
        // For the failure cases, the buttons come back; on the sign-in page the form check then
        // turns Next off again if the fields are incomplete.
        SetButtonsEnabled(true);
        if (currentPage() == kPageSignIn) CheckSignInForm();
        return;
    }
    if (message == kRegisterResult) {
        registerBusy_->hide();
        registerStatus_->clear();
        // On success, the names and address are kept in the settings for the confirmation page and
        // the later sign-in.
        if (value == 0) {
            s.firstname = text(first_);  // the fields hold at most 63 characters
            s.lastname = text(last_);
            s.username = text(regEmail_);
            registerError_->clear();
            Push(kPageConfirm);
            next_->setEnabled(true);
            return;
        }
        bool differ = !PasswordsAgree(text(regPassword_), text(regConfirm_));
        // A password mismatch gets its own message; any other failure shows the server's reason.
        registerError_->setText(differ ? kString105 : QString::fromStdString(reason));
        next_->setEnabled(CheckRegisterForm({text(first_), text(last_), text(regEmail_), text(regPassword_),
                                             text(regConfirm_), agree_->isChecked()})
                              .nextEnabled);
        return;
    }
    if (message == kConfirmResult) {
        // Resend replies touch only the Resend button and a message; the confirm page's busy state
        // is left as it is.
        if (value == 20053 || value == 20054) {
            resend_->setEnabled(true);
            ShowInformation(this, value == 20053 ? kString20053 : kString20054);
            return;
        }
        SetButtonsEnabled(true);
        confirmBusy_->hide();
        confirmStatus_->clear();
        // The address is not confirmed yet, so the page stays and the user can press Next again.
        if (value != 0) {
            confirmError_->setText(kString134);
            return;
        }
        // The sign-in page is pushed directly and its fields are filled before ShowTop, so
        // ShowTop's form check sees them complete. The sign-in then starts with the stored
        // settings.
        stack_.push_back(kPageSignIn);
        email_->setText(QString::fromStdString(s.username));
        password_->setText(QString::fromStdString(s.password));  // shown as dots; the digest is sent as it is
        passwordIsStoredDigest_ = true;
        ShowTop();
        StartEmailSignIn();
    }
}

// ---- closing

void CSetupInti::reject() {
    // Workers are stopped and any open browser dialog is rejected before the wizard ends.
    StopAllWorkers();
    if (browser_) browser_->reject();
    done(2);  // "Skip tour": the caller stops the server it started
}

void CSetupInti::closeEvent(QCloseEvent* e) {
    // Closing from the window frame takes the same path as Skip, so workers are stopped and the
    // result is 2.
    e->accept();
    reject();
}

}  // namespace ctl
