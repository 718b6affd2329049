/*
 * Shows the server's state in a small window and, where the desktop has a notification area, in a
 * tray icon with its own menu. CController calls the IControllerView methods, and the window
 * passes clicks back to the controller. ShowTrayState and SetServiceRunning only change texts and
 * icons; what Start/Stop does is the controller's choice. The settings dialog and its account are
 * made on the first OpenSettings. With a screenshot path, ServerReady saves a picture of the
 * window and then ends the program. CLogView is the headless view and writes the same calls to the
 * log.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include "account_area.h"
#include "logger.h"
#include "settings_dialog.h"

namespace ctl {

namespace {

// The icons are drawn, not shipped: a disc whose colour tells the state.
QIcon stateIcon(int code) {
    // Code 4 gets one fill colour, codes 1, 2 and 8 share a second, and every other code gets a
    // third.
    QColor c = code == 4 ? QColor(0x2e, 0x9e, 0x44) : code == 1 || code == 2 || code == 8 ? QColor(0xe0, 0x9a, 0x1a)
                                                                                         : QColor(0x80, 0x80, 0x80);
    // The picture is a 64×64 transparent pixmap with a disc inset by 4 px and a white triangle on
    // top, so only the disc colour varies between states.
    QPixmap p(64, 64);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setBrush(c);
    g.setPen(QPen(QColor(0x30, 0x30, 0x30), 3));
    g.drawEllipse(4, 4, 56, 56);
    g.setBrush(Qt::white);
    g.setPen(Qt::NoPen);
    QPolygon play;
    play << QPoint(26, 18) << QPoint(46, 32) << QPoint(26, 46);
    g.drawPolygon(play);
    return QIcon(p);
}

const char* kStopText = "Stop service";      // 123
const char* kResumeText = "Resume service";  // 124
const char* kPauseRemote = "Pause remote access";    // 102
const char* kResumeRemote = "Resume remote access";  // 103
const char* kReallyExit = "Do you really want to exit?";  // 109

}  // namespace

// The window starts with state 0 and the resume texts. The controller is expected to correct them
// through ShowTrayState and SetServiceRunning.
CMainWindow::CMainWindow(CController& controller, std::string screenshot)
    : controller_(controller), screenshot_(std::move(screenshot)) {
    setWindowTitle("Brenla Preferences");
    setWindowIcon(stateIcon(0));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel("<b>Brenla media server</b>");
    status_ = new QLabel(QString::fromStdString(TrayStateText(0)));
    detail_ = new QLabel("The server of this computer is stopped.");
    detail_->setWordWrap(true);
    button_ = new QPushButton(kResumeText);
    auto* settings = new QPushButton("Settings...");
    auto* row = new QHBoxLayout;
    row->addWidget(settings);
    row->addStretch();
    row->addWidget(button_);
    layout->addWidget(title);
    layout->addWidget(status_);
    layout->addWidget(detail_);
    layout->addStretch();
    layout->addLayout(row);
    resize(420, 200);
    // The button calls OnStartService whichever text it shows, so the controller decides between
    // starting and stopping.
    QObject::connect(button_, &QPushButton::clicked, this, [this] { controller_.OnStartService(); });
    QObject::connect(settings, &QPushButton::clicked, this, [this] { OpenSettings(); });

    // Without a notification area, tray_ and pause_ stay null. ServerReady, closeEvent and
    // SetServiceRunning all test for that.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray_ = new QSystemTrayIcon(stateIcon(0), this);
        auto* menu = new QMenu(this);
        menu->addAction("Open Brenla", this, [this] { Raise(); });
        menu->addAction("Settings...", this, [this] { OpenSettings(); });
        pause_ = menu->addAction(kResumeRemote, this, [this] { controller_.OnStartService(); });
        menu->addSeparator();
        menu->addAction("Exit", this, [this] { AskExit(); });
        tray_->setContextMenu(menu);
        tray_->setToolTip(QString::fromStdString(TrayStateText(0)));
        // A single click or a double click on the icon brings the window up. The context menu
        // covers the other clicks.
        QObject::connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) Raise();
        });
        tray_->show();
    }
}

void CMainWindow::ShowTrayState(int code, const std::string& text) {
    status_->setText(QString::fromStdString(text));
    // Only codes 4, 0 and 7 have their own detail line; any other code shows "Please wait.".
    const char* detail = code == 4   ? "The server runs: the library can be reached from your devices."
                         : code == 0 ? "The server of this computer is stopped."
                         : code == 7 ? "There is no Internet connection: the server was not started."
                                     : "Please wait.";
    detail_->setText(detail);
    setWindowIcon(stateIcon(code));
    if (tray_) {
        tray_->setIcon(stateIcon(code));
        tray_->setToolTip(QString::fromStdString(text));
    }
}

// The window button and the tray's pause action are relabelled together so they always match the
// running state.
void CMainWindow::SetServiceRunning(bool running) {
    button_->setText(running ? kStopText : kResumeText);
    if (pause_) pause_->setText(running ? kPauseRemote : kResumeRemote);
}

// Setting openedByOwner_ keeps a later ServerReady from hiding a window the user asked for.
void CMainWindow::Raise() {
    openedByOwner_ = true;
    showNormal();
    raise();
    activateWindow();
}

// In screenshot mode the normal hide/minimise is skipped. The 200 ms delay gives the window time
// to be painted before grab().
void CMainWindow::ServerReady() {
    if (!screenshot_.empty()) {
        // Once laid out and painted: then the picture, then the end.
        QTimer::singleShot(200, this, [this] {
            bool ok = grab().save(QString::fromStdString(screenshot_), "PNG");
            if (CLogger* log = Logger())
                ok ? log->LogOperation("screenshot written to %s", screenshot_.c_str())
                   : log->LogError("cannot write the screenshot %s", screenshot_.c_str());
            // The path is cleared and exiting_ is set before Exit, so the close that follows is
            // accepted rather than hidden into the tray.
            screenshot_.clear();
            exiting_ = true;
            controller_.Exit();
        });
        return;
    }
    // The window gets out of the way unless the owner opened it: into the
    // tray, or minimised when there is none to bring it back from.
    if (openedByOwner_) return;
    if (tray_) hide();
    else showMinimized();
}

// The headless answer is ignored here. Only an explicit Yes returns true.
bool CMainWindow::AskYesNo(const std::string& text, bool) {
    return QMessageBox::question(this, "Brenla", QString::fromStdString(text)) == QMessageBox::Yes;
}

// The first call makes the dialog and the account and fills in the account area. Later calls only
// bring the same dialog forward.
void CMainWindow::OpenSettings() {
    if (!settings_) {
        // folders() may give a null list, in which case CSetting shows a placeholder line instead
        // of the folder page.
        settings_ = new CSetting(controller_.folders(), this);
        account_ = std::make_unique<CAccount>(CServerStudio::Instance(), controller_.workDir());
        AccountAreaContext c;
        c.account = account_.get();
        c.studio = &CServerStudio::Instance();
        c.serverRunning = [this] { return controller_.Running(); };
        c.dropWatches = [this] { controller_.DropFolderWatches(); };
        // exiting_ is set first, so a close caused by the restart ends the window instead of only
        // hiding it.
        c.restartIntoWizard = [this] {
            exiting_ = true;
            controller_.RestartIntoWizard();
        };
        settings_->AddAccountArea(new CAccountArea(std::move(c)));
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

// CPlayListFullDlg: it closes itself after 3 s.
void CMainWindow::Notify(const std::string& text) {
    // The box is non-modal and deletes itself when closed. The timer uses the box as its context,
    // so a box the user already closed gets no late close.
    auto* box = new QMessageBox(QMessageBox::Information, "Brenla", QString::fromStdString(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QTimer::singleShot(3000, box, &QMessageBox::close);
    box->open();
}

void CMainWindow::AskExit() {
    if (!AskYesNo(kReallyExit, true)) return;
    exiting_ = true;
    controller_.Exit();
}

// There are three cases. An exit already under way is accepted; with a tray, the window hides;
// without a tray, the program exits.
void CMainWindow::closeEvent(QCloseEvent* e) {
    if (exiting_) {
        e->accept();
        return;
    }
    if (tray_) {  // closing only hides: the program lives on in the tray
        e->ignore();
        hide();
        return;
    }
    // No tray to come back from: closing the window ends the program.
    e->ignore();
    exiting_ = true;
    controller_.Exit();
}

void CLogView::ShowTrayState(int code, const std::string& text) {
    log_.LogNormal("TrayState %d: %s", code, text.c_str());
}

void CLogView::Raise() { log_.LogNormal("Headless: there is no window to show."); }

// Returns the answer the caller chose for headless runs, after logging the question.
bool CLogView::AskYesNo(const std::string& text, bool headlessAnswer) {
    log_.LogNormal("Headless: \"%s\" answered %s", text.c_str(), headlessAnswer ? "yes" : "no");
    return headlessAnswer;
}

}  // namespace ctl
