// The set-up wizard's rules as tables: addresses, the live checks of the two
// forms, the steps of "Next" and the stacks a wizard opens with.
#include <gtest/gtest.h>

#include "account.h"
#include "wizard_rules.h"

namespace ctl {
namespace {

TEST(WizardRules, IsValidEmail) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"ab@cd.ef", true},          // two letters, "@", two letters, a dot, two letters
        {"ab@cdef", false},          // the dot left out
        {"ab@c.d.e.f.g", false},     // four dots after the "@"
        {"ab@c.d.e.fg", true},       // three are allowed
        {"_b@cd.ef", false},         // starts with "_"
        {"ab@cd.ef.", false},        // ends with a dot
        {"ab@.cd.ef", false},        // "@."
        {"ab.@cd.ef", false},        // ".@"
        {"a@bc", false},             // 4 characters are never valid
        {"a@b.c", true},             // 5 are
        {"a.b-c_d@e-f.gh", true},    // dots, hyphens and underscores before and after
        {"ab@cd@ef.gh", false},      // two "@"
        {"abcd.ef", false},          // none
        {"ab cd@ef.gh", false},      // a blank
        {"ab+x@cd.ef", false},       // "+" is not among the allowed characters
        {"\xc3\xa9t@cd.ef", false},  // neither is a non-ASCII letter
        {"1b@cd.ef", true},          // a digit first
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidEmail(c.text), c.valid) << c.text;
    std::string longest = "a@" + std::string(315, 'b') + ".cd";  // 320 characters
    EXPECT_TRUE(IsValidEmail(longest));
    EXPECT_FALSE(IsValidEmail("x" + longest));
}

TEST(WizardRules, SignInFormEnablesNext) {
    EXPECT_TRUE(SignInFormComplete("ab@cd.ef", "x"));
    EXPECT_FALSE(SignInFormComplete("ab@cd.ef", ""));
    EXPECT_FALSE(SignInFormComplete("ab@cdef", "secret"));
}

TEST(WizardRules, RegisterFormLiveCheck) {
    using L = FormCheck;
    struct Case {
        RegisterForm form;
        bool next;
        FormCheck::Line line;
        const char* text;
    } cases[] = {
        // Complete and agreed: "Next", and the line is emptied.
        {{"Ann", "Lee", "ab@cd.ef", "secret", "secret", true}, true, L::kClear, ""},
        {{"Ann", "Lee", "ab@cd.ef", "secret", "secret", false}, false, L::kClear, ""},  // box not ticked
        // A password of 5 characters shows 142 while typing; 6 are accepted.
        {{"Ann", "Lee", "ab@cd.ef", "12345", "12345", true}, false, L::kShow, kString142},
        {{"Ann", "Lee", "ab@cd.ef", "123456", "123456", true}, true, L::kClear, ""},
        // Else the confirmation being short shows it.
        {{"Ann", "Lee", "ab@cd.ef", "123456", "123", true}, false, L::kShow, kString142},
        // Characters, not bytes: five accented letters are five.
        {{"Ann", "Lee", "ab@cd.ef", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", "", true}, false, L::kShow,
         kString142},
        // An empty name or address leaves the line as it was, whatever else.
        {{"", "Lee", "bad", "1", "2", true}, false, L::kUnchanged, ""},
        {{"Ann", "", "ab@cd.ef", "1", "2", true}, false, L::kUnchanged, ""},
        {{"Ann", "Lee", "", "1", "2", true}, false, L::kUnchanged, ""},
        // An invalid address comes before the passwords.
        {{"Ann", "Lee", "ab@cdef", "1", "2", true}, false, L::kShow, kString106},
        // Differing within the shorter one: 105; a confirmation still being
        // typed does not disagree yet, and enables "Next" (RegisterProc
        // checks exact equality again).
        {{"Ann", "Lee", "ab@cd.ef", "secret", "secreT", true}, false, L::kShow, kString105},
        {{"Ann", "Lee", "ab@cd.ef", "secret1", "secret", true}, true, L::kUnchanged, ""},
        {{"Ann", "Lee", "ab@cd.ef", "secret1", "", true}, false, L::kUnchanged, ""},
        // Both empty: equal, the line is emptied, "Next" stays off.
        {{"Ann", "Lee", "ab@cd.ef", "", "", true}, false, L::kClear, ""},
        // Longer than the limit (the field itself stops at 63).
        {{"Ann", "Lee", "ab@cd.ef", std::string(64, 'p'), std::string(64, 'p'), true}, false, L::kClear, ""},
    };
    for (const auto& c : cases) {
        FormCheck r = CheckRegisterForm(c.form);
        std::string what = c.form.first + "|" + c.form.last + "|" + c.form.email + "|" + c.form.password + "|" +
                           c.form.confirmation;
        EXPECT_EQ(r.nextEnabled, c.next) << what;
        EXPECT_EQ(r.line, c.line) << what;
        EXPECT_EQ(r.text, c.text) << what;
    }
    EXPECT_TRUE(PasswordsAgree("secret", "secret"));
    EXPECT_FALSE(PasswordsAgree("secret1", "secret"));
    EXPECT_FALSE(PasswordsAgree("", ""));
}

TEST(WizardRules, StepsOfNext) {
    using K = NextStep;
    struct Case {
        int page, choice;
        NextStep::Kind kind;
        int target, provider;
        bool clearLan, hidePrevious;
    } cases[] = {
        {0, 0, K::kPush, 2, -1, true, false},
        {0, 1, K::kPush, 3, -1, true, false},
        {0, 2, K::kLanOnly, 5, -1, false, true},
        {1, 0, K::kEmailSignIn, -1, -1, false, false},
        {2, 0, K::kSocialSignIn, -1, 0, false, false},
        {2, 1, K::kSocialSignIn, -1, 1, false, false},
        {2, 2, K::kPush, 1, -1, false, false},
        {3, 0, K::kSocialSignIn, -1, 0, false, false},
        {3, 1, K::kSocialSignIn, -1, 1, false, false},
        {3, 2, K::kPush, 4, -1, false, false},
        {4, 0, K::kRegister, -1, -1, false, false},
        {5, 0, K::kPush, 6, -1, false, false},
        {6, 0, K::kAutostart, -1, -1, false, false},
        {7, 0, K::kConfirmCheck, -1, -1, false, false},
    };
    for (const auto& c : cases) {
        NextStep s = StepOnNext(c.page, c.choice);
        std::string what = "page " + std::to_string(c.page) + " choice " + std::to_string(c.choice);
        EXPECT_EQ(s.kind, c.kind) << what;
        EXPECT_EQ(s.page, c.target) << what;
        EXPECT_EQ(s.provider, c.provider) << what;
        EXPECT_EQ(s.clearLanOnly, c.clearLan) << what;
        EXPECT_EQ(s.hidePrevious, c.hidePrevious) << what;
    }
    EXPECT_STREQ(NextButtonText(kPageFinish), kString108);
    EXPECT_STREQ(NextButtonText(kPageFolders), kString107);
    EXPECT_STREQ(NextButtonText(kPageConfirm), kString107);
}

TEST(WizardRules, StacksAndLogNames) {
    EXPECT_EQ(InitialPageStack("", ""), std::vector<int>{0});
    EXPECT_EQ(InitialPageStack("ab@cd.ef", "0123456789abcdef0123456789abcdef01234567"), std::vector<int>{0});
    EXPECT_EQ(InitialPageStack("ab@cd.ef", ""), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(InitialPageStack("", "0123456789abcdef0123456789abcdef01234567"), std::vector<int>{0});

    const char* names[] = {"setup1", "setup2", "account type", "setup3", "setup4", "sync folder", "setup8", "setup9"};
    for (int i = 0; i < kWizardPages; ++i) EXPECT_STREQ(PageLogName(i), names[i]);
    EXPECT_STREQ(PageLogName(8), "");
    EXPECT_STREQ(PageLogName(-1), "");
    EXPECT_EQ(CurrentPageLogLine(2), "The current page is account type.");
    EXPECT_STREQ(PageShownLogLine(0), kShowChoiceLog);
    EXPECT_STREQ(PageShownLogLine(2), kShowChoiceLog);
    EXPECT_STREQ(PageShownLogLine(1), kShowSignInLog);
    EXPECT_EQ(PageShownLogLine(5), nullptr);
}

TEST(WizardRules, SocialStartAndQueries) {
    EXPECT_EQ(SocialStartUrl("https://c.test:5", 0, "h1"), "https://c.test:5/loginauth.html#c=p&t=g&s=h1");
    EXPECT_EQ(SocialStartUrl("https://c.test:5", 1, "h1"), "https://c.test:5/loginauth.html#c=p&t=f&s=h1");
    EXPECT_EQ(AuthQueryOutcome(true, "a@b.cd", "d"), 0);
    EXPECT_EQ(AuthQueryOutcome(true, "", "d"), 1);
    EXPECT_EQ(AuthQueryOutcome(true, "a@b.cd", ""), 1);
    EXPECT_EQ(AuthQueryOutcome(false, "a@b.cd", "d"), 1);
}

}  // namespace
}  // namespace ctl
