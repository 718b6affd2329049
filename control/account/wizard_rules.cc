/*
 * Holds the set-up wizard's decisions as pure functions the dialog consults: the page stack to
 * open with, what Next does on each page as a NextStep value, the pages' log names and texts, and
 * live validation of the e-mail, sign-in and registration forms. Nothing here keeps state; each
 * answer depends only on its arguments. Password lengths count UTF-8 characters by counting the
 * bytes that are not continuation bytes.
 */
#include "wizard_rules.h"

#include <algorithm>

#include "account.h"

namespace ctl {

std::vector<int> InitialPageStack(const std::string& storedUser, const std::string& storedDigest) {
    // A stored user without a digest is what AccountLoginFlow::SignIn leaves after a refusal. The
    // wizard then opens on the sign-in page, with the account type page and the first page beneath
    // it.
    if (!storedUser.empty() && storedDigest.empty()) return {kPageChoice, kPageAccountType, kPageSignIn};
    return {kPageChoice};
}

const char* PageLogName(int page) {
    static const char* const names[kWizardPages] = {"setup1", "setup2", "account type", "setup3",
                                                     "setup4", "sync folder", "setup8", "setup9"};
    // A negative index or one of 8 or more, kPageDone included, gives "".
    return page >= 0 && page < kWizardPages ? names[page] : "";
}

std::string CurrentPageLogLine(int page) { return std::string("The current page is ") + PageLogName(page) + "."; }

const char* PageShownLogLine(int page) {
    if (page == kPageChoice || page == kPageAccountType) return kShowChoiceLog;
    if (page == kPageSignIn) return kShowSignInLog;
    return nullptr;
}

NextStep StepOnNext(int page, int choice) {
    NextStep s;
    switch (page) {
        case kPageChoice:
            // Choice 2 is the LAN-only path: the folders page comes next, and hidePrevious tells
            // the dialog to hide Previous from then on.
            if (choice == 2) {
                s.kind = NextStep::kLanOnly;
                s.page = kPageFolders;
                s.hidePrevious = true;
            } else {
                // Choice 1 leads to sign-up and any other choice to the account type page; both
                // clear the LAN-only flag.
                s.page = choice == 1 ? kPageSignUpWith : kPageAccountType;
                s.clearLanOnly = true;
            }
            break;
        case kPageSignIn: s.kind = NextStep::kEmailSignIn; break;
        case kPageAccountType:
        case kPageSignUpWith:
            // Choices 0 and 1 pick a provider for the social sign-in. Any other choice stays in
            // the wizard: page 2 leads to the e-mail sign-in, page 3 to the registration form.
            if (choice == 0 || choice == 1) {
                s.kind = NextStep::kSocialSignIn;
                s.provider = choice;
            } else {
                s.page = page == kPageAccountType ? kPageSignIn : kPageRegister;
            }
            break;
        case kPageRegister: s.kind = NextStep::kRegister; break;
        case kPageFolders: s.page = kPageFinish; break;
        case kPageFinish: s.kind = NextStep::kAutostart; break;
        case kPageConfirm: s.kind = NextStep::kConfirmCheck; break;
        // An unknown page still yields kPush, with kPageDone as its target.
        default: s.page = kPageDone;  // no page: nothing left but to close
    }
    return s;
}

const char* NextButtonText(int page) { return page == kPageFinish ? kString108 : kString107; }

namespace {

bool asciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

bool IsValidEmail(const std::string& t) {
    if (t.size() < 5 || t.size() > 320 || !asciiAlnum(t[0]) || t.back() == '.') return false;
    for (size_t i = 1; i < t.size(); ++i) {
        char c = t[i];
        if (!asciiAlnum(c) && c != '.' && c != '-' && c != '_' && c != '@') return false;
    }
    size_t at = t.find('@');
    if (at == std::string::npos || t.find('@', at + 1) != std::string::npos) return false;
    auto dots = std::count(t.begin() + at, t.end(), '.');
    if (dots < 1 || dots > 3) return false;
    return t.find("@.") == std::string::npos && t.find(".@") == std::string::npos;
}

bool SignInFormComplete(const std::string& email, const std::string& password) {
    return IsValidEmail(email) && !password.empty();
}

namespace {

// Characters, not bytes: a password of five accented letters is short.
size_t utf8Length(const std::string& s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
// An empty password is not short, so no error line appears before typing starts.
bool shortPassword(const std::string& p) { return !p.empty() && utf8Length(p) < 6; }
bool fitPassword(const std::string& p) {
    size_t n = utf8Length(p);
    return n >= 6 && n <= size_t(kPasswordLimit);
}
// Equal over the length of the shorter one (a confirmation still being typed
// does not disagree yet).
bool agreeSoFar(const std::string& a, const std::string& b) {
    // Example: "abc" and "ab" agree over two bytes; "abc" and "ax" do not.
    size_t n = std::min(a.size(), b.size());
    return a.compare(0, n, b, 0, n) == 0;
}

}  // namespace

FormCheck CheckRegisterForm(const RegisterForm& f) {
    FormCheck c;
    // Next needs every field filled and valid, both passwords of 6 to 63 characters, agreement so
    // far, and the agreement box ticked.
    c.nextEnabled = !f.first.empty() && !f.last.empty() && IsValidEmail(f.email) && fitPassword(f.password) &&
                    fitPassword(f.confirmation) && agreeSoFar(f.password, f.confirmation) && f.agreed;
    // Until the name and e-mail fields all have content, the error line stays unchanged.
    if (f.first.empty() || f.last.empty() || f.email.empty()) return c;
    if (!IsValidEmail(f.email)) {
        c.line = FormCheck::kShow;
        c.text = kString106;
    } else if (shortPassword(f.password) || shortPassword(f.confirmation)) {
        c.line = FormCheck::kShow;
        c.text = kString142;
    } else if (!agreeSoFar(f.password, f.confirmation)) {
        c.line = FormCheck::kShow;
        c.text = kString105;
    } else if (f.password == f.confirmation) {
        c.line = FormCheck::kClear;
    }
    return c;
}

bool PasswordsAgree(const std::string& password, const std::string& confirmation) {
    return !password.empty() && password == confirmation;
}

std::string SocialStartUrl(const std::string& cloudBase, int provider, const std::string& handle) {
    // Provider 0 selects t=g and any other value t=f; the handle follows s= in the fragment.
    return cloudBase + (provider == 0 ? "/loginauth.html#c=p&t=g&s=" : "/loginauth.html#c=p&t=f&s=") + handle;
}

int AuthQueryOutcome(bool ok, const std::string& user, const std::string& digest) {
    // 0 needs the query's success and both texts set; anything else means ask again.
    return ok && !user.empty() && !digest.empty() ? 0 : 1;
}

}  // namespace ctl
