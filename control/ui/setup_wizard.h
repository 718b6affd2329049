// The set-up wizard "Brenla Setup" (CSetupInti): the choice between signing
// in, signing up and LAN-only use, the sign-in and registration forms, the
// e-mail confirmation, the library folders and the start at log-in. What
// "Next" does is wizard_rules.h's; this file only carries it out.
//
// Account work runs on worker threads, one slot each (e-mail sign-in, social
// sign-in, registration, confirmation check, resend). Starting a worker
// stops the one still in its slot; a worker's result reaches the dialog as
// a queued call and is dropped when its slot has moved on meanwhile, so a
// late answer never changes the page. The dialog and its message boxes
// never block: tests drive them with QTest.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "account.h"
#include "wizard_rules.h"

class QLabel;
class QLineEdit;
class QCheckBox;
class QPushButton;
class QProgressBar;
class QRadioButton;
class QStackedWidget;
class QButtonGroup;

namespace ctl {

class CLogger;

// What the wizard's messages carry (their window-message numbers).
enum WizardMessage {
    kSignInResult = 7,       // WM_USER+7: 1, 2, 3, 7, 8
    kRegisterResult = 8,     // WM_USER+8: 0, 1, 2
    kConfirmResult = 17,     // WM_USER+17: 0, -1; 20053, 20054 of a resend
    kHandleResult = 100,     // the social sign-in's handle: the provider, or -1
};

struct WizardContext {
    CAccount* account = nullptr;
    CServerStudio* studio = nullptr;
    // The program the autostart entry starts (Brenla).
    std::string program;
    // Restarts the server with what vx.cnf holds now and calls done(ok) on
    // the main thread once it answers again (the LAN-only choice changes
    // rules the server reads at its start only).
    std::function<void(std::function<void(bool)> done)> restartServer;
    // Page 5, the library folders (the settings' folder page).
    std::function<QWidget*(QWidget* parent)> makeFolderPage;
    // The social sign-in's account queries (tests shorten the interval).
    int authQueryIntervalMs = kAuthQueryIntervalMs;
    int authQueryTries = kAuthQueryTries;
    // The "Terms of Service" page (the maker's web site).
    std::string termsUrl = "http://www.brenla.com/terms.html";
};

class CBrowserTest;

class CSetupInti : public QDialog {
public:
    explicit CSetupInti(WizardContext context, QWidget* parent = nullptr);
    ~CSetupInti() override;

    int currentPage() const { return stack_.back(); }
    const std::vector<int>& pageStack() const { return stack_; }
    // The dialog of a social sign-in while it is open (tests).
    CBrowserTest* browser() const { return browser_; }

    // The "Next" and "Previous" buttons (also the keyboard's way).
    void GoNext();
    void GoPrevious();

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override;

private:
    struct Slot {
        std::thread thread;
        StopFlag stop;
        int generation = 0;
    };
    enum SlotId { kEmailSlot, kSocialSlot, kRegisterSlot, kConfirmSlot, kResendSlot, kSlots };

    QWidget* BuildChoicePage();
    QWidget* BuildSignInPage();
    QWidget* BuildAccountTypePage();
    QWidget* BuildSignUpWithPage();
    QWidget* BuildRegisterPage();
    QWidget* BuildFolderPage();
    QWidget* BuildFinishPage();
    QWidget* BuildConfirmPage();

    void ShowTop();
    void Push(int page);
    int ChoiceOf(int page) const;
    void RunStep(const NextStep& step);
    void CheckSignInForm();
    void CheckRegisterFormLive();
    void SetSignInBusy(bool busy, const std::string& status = "");
    void SetButtonsEnabled(bool on);

    // Workers. `body` runs on the slot's thread; `post` delivers to the
    // dialog unless the slot moved on.
    using Post = std::function<void(int message, int value, std::string text)>;
    void StartWorker(SlotId slot, std::function<void(const StopFlag&, const Post&)> body);
    void StopWorker(SlotId slot);
    void StopAllWorkers();

    void StartEmailSignIn();
    void StartSocialSignIn(int provider);
    void OpenBrowser(int provider, const std::string& handle);
    void AfterBrowser();
    void StartRegister();
    void StartConfirmCheck();
    void Resend();
    void OnResult(int message, int value, const std::string& text);
    void ApplyAutostart();

    WizardContext ctx_;
    CLogger* log_;
    std::vector<int> stack_;
    bool previousHidden_ = false;
    bool passwordIsStoredDigest_ = false;  // page 1's field was filled from the stored digest
    Slot slots_[kSlots];
    std::vector<std::thread> ended_;  // stopped workers, joined at the end
    CBrowserTest* browser_ = nullptr;

    QStackedWidget* pages_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* skip_ = nullptr;
    QPushButton* resend_ = nullptr;
    QButtonGroup* choice_ = nullptr;
    QButtonGroup* accountType_ = nullptr;
    QButtonGroup* signUpWith_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    QLabel* signInError_ = nullptr;
    QLabel* signInStatus_ = nullptr;
    QProgressBar* signInBusy_ = nullptr;
    QLineEdit* first_ = nullptr;
    QLineEdit* last_ = nullptr;
    QLineEdit* regEmail_ = nullptr;
    QLineEdit* regPassword_ = nullptr;
    QLineEdit* regConfirm_ = nullptr;
    QCheckBox* agree_ = nullptr;
    QLabel* registerError_ = nullptr;
    QLabel* registerStatus_ = nullptr;
    QProgressBar* registerBusy_ = nullptr;
    QCheckBox* autostart_ = nullptr;
    QLabel* confirmAddress_ = nullptr;
    QLabel* confirmError_ = nullptr;
    QLabel* confirmStatus_ = nullptr;
    QProgressBar* confirmBusy_ = nullptr;
    QLabel* choiceStatus_ = nullptr;
};

// An information box (caption "Brenla") that does not block: it closes
// itself when dismissed. Its object name is "brenlaMessage" (tests find it).
void ShowInformation(QWidget* parent, const std::string& text);

}  // namespace ctl
