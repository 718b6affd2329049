// The account area of the settings dialog (CSetting): who this computer is
// signed in as, or that it is in LAN Discovery mode, and the button that
// signs out (or leaves LAN-only use). A sign-out runs on a worker
// (SignOutProc); its result comes back as a queued call, dropped when the
// area is gone or a newer sign-out started.
#pragma once
#include <QWidget>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "account.h"

class QLabel;
class QPushButton;

namespace ctl {

struct AccountAreaContext {
    CAccount* account = nullptr;
    CServerStudio* studio = nullptr;
    // The controller's running flag (any thread).
    std::function<bool()> serverRunning;
    // Stops watching every library folder.
    std::function<void()> dropWatches;
    // The program starts again into the set-up wizard (WM_USER+15 with 1).
    std::function<void()> restartIntoWizard;
};

inline constexpr int kSignOutResult = 22;  // WM_USER+22: 0, 1

class CAccountArea : public QWidget {
public:
    explicit CAccountArea(AccountAreaContext context, QWidget* parent = nullptr);
    ~CAccountArea() override;

    // Shows the studio's account state again.
    void Refresh();
    bool signOutPending() const { return pending_; }

private:
    void OnButton();
    void StartSignOut();
    void OnSignOutResult(int generation, int result);

    AccountAreaContext ctx_;
    QLabel* label_ = nullptr;
    QLabel* account_ = nullptr;
    QPushButton* button_ = nullptr;
    bool pending_ = false;
    int generation_ = 0;
    StopFlag stop_;
    std::thread worker_;
    std::vector<std::thread> ended_;
};

}  // namespace ctl
