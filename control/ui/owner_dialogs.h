// The dialogs the seams ask the owner through (IOwnerDialogs): the update
// offer (CUpdateNowDlg), the required update (CPromptDlg) and the restart
// of the computer when a server left from an earlier run cannot be ended
// (CRebootPCDlg). Each runs modally over the main window.
#pragma once
#include <QDialog>
#include <string>

#include "app_seams.h"

class QPushButton;

namespace ctl {

// "Brenla - Version Update": update now, never, or later (closing the
// dialog is later). exec() returns an IOwnerDialogs::UpdateChoice.
class CUpdateNowDlg : public QDialog {
public:
    CUpdateNowDlg(const std::string& version, QWidget* parent = nullptr);
};

// An update is required for this computer: update (Accepted) or close
// Brenla (Rejected, also when the dialog is closed).
class CPromptDlg : public QDialog {
public:
    explicit CPromptDlg(QWidget* parent = nullptr);
};

// Restart the computer (Accepted) or not now (Rejected).
class CRebootPCDlg : public QDialog {
public:
    explicit CRebootPCDlg(QWidget* parent = nullptr);
};

class CWindowDialogs : public IOwnerDialogs {
public:
    explicit CWindowDialogs(QWidget* parent) : parent_(parent) {}
    UpdateChoice OfferUpdate(const std::string& version) override;
    bool AskRequiredUpdate() override;
    bool AskReboot() override;

private:
    QWidget* parent_;
};

}  // namespace ctl
