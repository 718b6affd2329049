// The main window: the server's status, the start/stop button, and the
// notification-area icon where the desktop has one. Without one, hiding the
// window minimises it and closing it ends the program.
#pragma once
#include <QWidget>
#include <memory>
#include <string>

#include "account.h"
#include "controller.h"
#include "owner_dialogs.h"

class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QAction;

namespace ctl {

class CSetting;

class CMainWindow : public QWidget, public IControllerView {
public:
    CMainWindow(CController& controller, std::string screenshot);

    void ShowTrayState(int code, const std::string& text) override;
    void SetServiceRunning(bool running) override;
    void Raise() override;
    void ServerReady() override;
    bool AskYesNo(const std::string& text, bool headlessAnswer) override;
    void Notify(const std::string& text) override;
    // The settings dialog (the library folders), made on first use.
    void OpenSettings();
    IOwnerDialogs* Dialogs() override { return &dialogs_; }

    bool hasTray() const { return tray_ != nullptr; }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    void AskExit();

    CController& controller_;
    std::string screenshot_;
    QLabel* status_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* button_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QAction* pause_ = nullptr;
    CSetting* settings_ = nullptr;
    std::unique_ptr<CAccount> account_;  // the settings' account area works with it
    bool exiting_ = false;
    bool openedByOwner_ = false;
    CWindowDialogs dialogs_{this};
};

// Headless: what the window would show goes into the log.
class CLogView : public IControllerView {
public:
    explicit CLogView(CLogger& log) : log_(log) {}
    void ShowTrayState(int code, const std::string& text) override;
    void SetServiceRunning(bool) override {}
    void Raise() override;
    bool AskYesNo(const std::string& text, bool headlessAnswer) override;

private:
    CLogger& log_;
};

}  // namespace ctl
