// The set-up wizard's rules, apart from its window: which pages it opens
// with, what "Next" does on each page (as data the dialog carries out), the
// names the log gives the pages, the e-mail address check and the live
// checks of the sign-in and registration forms, and the social sign-in's
// start address and account queries. Plain C++: the dialog (control/ui/
// setup_wizard) only executes what these say.
#pragma once
#include <string>
#include <vector>

namespace ctl {

// Pages by index; 8 is "closed with OK".
enum WizardPage {
    kPageChoice = 0,       // sign in / sign up / LAN Discovery
    kPageSignIn = 1,       // e-mail and password
    kPageAccountType = 2,  // sign in with Google, Facebook or a Brenla account
    kPageSignUpWith = 3,   // sign up with Google, Facebook or by e-mail
    kPageRegister = 4,     // the registration form
    kPageFolders = 5,      // library folders
    kPageFinish = 6,       // start automatically
    kPageConfirm = 7,      // waiting for the e-mail confirmation
    kPageDone = 8,
};
inline constexpr int kWizardPages = 8;

// Form limits, in characters.
inline constexpr int kEmailLimit = 127;
inline constexpr int kPasswordLimit = 63;
inline constexpr int kNameLimit = 63;

// The page stack a new wizard starts with: {0}, or {0, 2, 1} (open on the
// sign-in page, "Previous" leading to the account choice) when a user name
// is stored without a password digest, which a refused sign-in cleared.
std::vector<int> InitialPageStack(const std::string& storedUser, const std::string& storedDigest);

// "setup1", "account type", ... ; "" for an index that is no page.
const char* PageLogName(int page);
// "The current page is account type."
std::string CurrentPageLogLine(int page);
inline constexpr const char* kNextClickedLog = "You clicked goto next page.";
// What the wizard logs when it shows `page`, or null.
const char* PageShownLogLine(int page);

// What "Next" does on a page with the page's choice (the radio button of
// pages 0, 2 and 3; ignored elsewhere).
struct NextStep {
    enum Kind {
        kPush,          // push `page` and show it
        kLanOnly,       // LAN-only set-up, restart the server, then push `page`
        kEmailSignIn,   // store user name and digest, start SignInWithEmailProc
        kSocialSignIn,  // start SocialSignInProc for `provider`
        kRegister,      // disable "Next", enable "Previous", start RegisterProc
        kAutostart,     // write or remove the autostart entry, then close with OK
        kConfirmCheck,  // start ConfirmCheckProc
    };
    Kind kind = kPush;
    int page = -1;              // kPush, kLanOnly
    int provider = -1;          // kSocialSignIn: 0 Google, 1 Facebook
    bool clearLanOnly = false;  // page 0, choices 0 and 1
    bool hidePrevious = false;  // from here on "Previous" is hidden
};
NextStep StepOnNext(int page, int choice);

// The text of the "Next" button while `page` is shown: string 108 "Finish"
// on the last page, else string 107 "Next".
const char* NextButtonText(int page);

// A valid e-mail address: 5 to 320 characters, an ASCII letter or digit
// first, then letters, digits, '.', '-', '_' or '@'; exactly one '@' with 1
// to 3 dots after it; no '.' last, no "@." and no ".@".
bool IsValidEmail(const std::string& text);

// Page 1: "Next" is enabled.
bool SignInFormComplete(const std::string& email, const std::string& password);

struct RegisterForm {
    std::string first, last, email, password, confirmation;
    bool agreed = false;
};
struct FormCheck {
    bool nextEnabled = false;
    enum Line { kUnchanged, kClear, kShow } line = kUnchanged;
    std::string text;  // kShow: string 106, 142 or 105
};
// Page 4's live check: the first failing check decides the error line.
FormCheck CheckRegisterForm(const RegisterForm& form);
// RegisterProc's own test: password and confirmation equal and not empty.
bool PasswordsAgree(const std::string& password, const std::string& confirmation);

// Social sign-in: the page the system browser opens.
std::string SocialStartUrl(const std::string& cloudBase, int provider, const std::string& handle);
inline constexpr int kAuthQueryTries = 300;
inline constexpr int kAuthQueryIntervalMs = 1000;
inline constexpr const char* kInvalidToken = "Invalid token, please retry.";
// The result of one account query (/jrq): 0 an account came (both texts
// set), 1 ask again later.
int AuthQueryOutcome(bool ok, const std::string& user, const std::string& digest);

// Log lines of the wizard and its dialogs.
inline constexpr const char* kShowChoiceLog = "Do you have a Brenla acc.";
inline constexpr const char* kShowSignInLog = "login UI,select login mode and input user info.";
inline constexpr const char* kAgreementLog = "You clicked I agreement checkbox.";
inline constexpr const char* kResendLog = "User clicked resent email.";
inline constexpr const char* kOpenSocialLog = "open facebook or google login.";
inline constexpr const char* kSocialEndLog = "facebook or google login end.";
inline constexpr const char* kBindingLog = "waitting binding device...";
inline constexpr const char* kAfterBindingLog = "after binding device, logoff first then login again.";
inline constexpr const char* kDeleteMonitorLog = "Delete monitor sign in thread.";

}  // namespace ctl
