/*
 * Shows whether the computer is signed in or in LAN Discovery mode, and runs the sign-out behind
 * its button. OnButton asks for confirmation, StartSignOut runs CAccount::SignOut on a worker
 * thread, and OnSignOutResult applies the outcome on the widget's thread. pending_ blocks a second
 * sign-out. Each start bumps generation_ and replaces the stop flag, so only the newest worker's
 * result is used.
 */
#include "account_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "logger.h"
#include "setup_wizard.h"

namespace ctl {

CAccountArea::CAccountArea(AccountAreaContext context, QWidget* parent) : QWidget(parent), ctx_(std::move(context)) {
    setObjectName("accountArea");
    auto* layout = new QVBoxLayout(this);
    label_ = new QLabel;
    label_->setObjectName("accountLabel");
    account_ = new QLabel;
    account_->setObjectName("accountLine");
    account_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    button_ = new QPushButton;
    button_->setObjectName("accountButton");
    auto* row = new QHBoxLayout;
    row->addWidget(account_, 1);
    row->addWidget(button_);
    layout->addWidget(label_);
    layout->addLayout(row);
    QObject::connect(button_, &QPushButton::clicked, this, [this] { OnButton(); });
    Refresh();
}

CAccountArea::~CAccountArea() {
    // Setting the flag keeps the worker from posting to a destroyed widget. Joining every thread
    // makes destruction wait for any SignOut still running.
    if (stop_) *stop_ = true;
    if (worker_.joinable()) ended_.push_back(std::move(worker_));
    for (auto& t : ended_) t.join();
}

void CAccountArea::Refresh() {
    const auto& s = ctx_.studio->settings;
    if (s.makeComputerLocallyDiscoverable) {
        label_->setText("This computer is in LAN Discovery mode");
        account_->setText(QString::asprintf("IP: %s Port: %d", ctx_.studio->deviceInfo.c_str(), ctx_.studio->httpPort));
        button_->setText("Exit");
    } else {
        label_->setText("This computer is signed into the Brenla account of ");
        // The name is HTML-escaped because the label is given rich text.
        QString user = QString::fromStdString(s.username).toHtmlEscaped();
        account_->setText("<span style=\"color: palette(link)\">" + user + "</span>");
        button_->setText("Sign out");
    }
}

void CAccountArea::OnButton() {
    if (pending_) return;
    if (CLogger* log = Logger()) log->LogOperation("user click unlink button.");
    auto* box = new QMessageBox(QMessageBox::Information, "Brenla", kString119, QMessageBox::Yes | QMessageBox::No,
                                this);
    box->setObjectName("signOutQuestion");
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, this, [this, box](int) {
        // pending_ is checked again at answer time, because other events run while the box is
        // open.
        if (box->clickedButton() == box->button(QMessageBox::Yes) && !pending_) StartSignOut();
    });
    box->open();
}

void CAccountArea::StartSignOut() {
    pending_ = true;
    if (stop_) *stop_ = true;
    // An earlier worker is told not to post and is parked in ended_ to be joined in the
    // destructor, so the UI thread does not block here.
    if (worker_.joinable()) ended_.push_back(std::move(worker_));
    stop_ = std::make_shared<std::atomic<bool>>(false);
    int generation = ++generation_;
    // The running flag is read here, before the thread starts, and handed to SignOut by value.
    bool running = ctx_.serverRunning ? ctx_.serverRunning() : false;
    CAccount* account = ctx_.account;
    worker_ = std::thread([this, account, running, generation, stop = stop_] {
        int result = account->SignOut(running);
        if (*stop) return;
        QMetaObject::invokeMethod(
            this, [this, generation, result] { OnSignOutResult(generation, result); }, Qt::QueuedConnection);
    });
}

void CAccountArea::OnSignOutResult(int generation, int result) {
    if (generation != generation_) return;  // a later sign-out took over
    pending_ = false;
    if (result != 0) {
        ShowInformation(this, kString151);
        return;
    }
    // A failed write is only logged; the sign-out still counts and the view moves on to the
    // wizard.
    if (!ctx_.account->ApplySignedOut())
        if (CLogger* log = Logger()) log->LogError("The signed-out settings could not all be written");
    if (ctx_.dropWatches) ctx_.dropWatches();
    Refresh();
    if (ctx_.restartIntoWizard) ctx_.restartIntoWizard();
}

}  // namespace ctl
