// "Brenla sign in" (CBrowserTest): a Google or Facebook sign-in finished in
// the user's own browser. Providers refuse sign-in inside embedded browsers,
// and the user's browser holds their passwords and second factor; the
// account comes from the account service's answer for the state handle
// (QueryAuthResult), never from the page. The dialog opens the start
// address with xdg-open, says to finish in the browser, and asks for the
// account every interval until one comes, the tries run out ("Invalid
// token, please retry.") or the user cancels.
#pragma once
#include <QDialog>
#include <string>
#include <thread>

#include "account.h"

class QLabel;

namespace ctl {

struct BrowserSignInOptions {
    std::string startUrl;  // SocialStartUrl
    std::string handle;    // GetAuthHandle's
    int intervalMs = 1000;
    int tries = 300;
};

class CBrowserTest : public QDialog {
public:
    // The account that comes is stored in `studio`'s settings (user name
    // and password digest).
    CBrowserTest(CAccount& account, CServerStudio& studio, BrowserSignInOptions options, QWidget* parent = nullptr);
    ~CBrowserTest() override;

    // 0: an account came; -1: none within the tries; 3: cancelled; -2: still
    // waiting.
    int outcome() const { return outcome_; }
    // Cancel (also closing the window).
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;

private:
    void StartMonitor();
    void EndMonitor();
    void OnMonitorResult(int generation, int result, const std::string& user, const std::string& digest);

    CAccount& account_;
    CServerStudio& studio_;
    BrowserSignInOptions options_;
    bool opened_ = false;
    int outcome_ = -2;
    int generation_ = 0;
    StopFlag stop_;
    std::thread monitor_;
    QLabel* text_ = nullptr;
};

}  // namespace ctl
