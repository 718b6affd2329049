/*
 * Builds the three modal owner dialogs and CWindowDialogs, which runs them over the main window
 * and turns their exec() results into answers. The private build helper lays out each dialog as a
 * wrapped message above a right-aligned row of buttons. Each button ends the dialog with its own
 * code through done(), so exec() returns that code.
 */
#include "owner_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ctl {

namespace {

// A message and a row of buttons, each ending the dialog with its code; the
// first is the default. Buttons are named for tests and accessibility.
void build(QDialog* d, const QString& title, const QString& text,
           std::initializer_list<std::pair<const char*, int>> buttons, const char* names[]) {
    d->setWindowTitle(title);
    auto* layout = new QVBoxLayout(d);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    label->setObjectName("message");
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    row->addStretch();
    int i = 0;
    for (const auto& [caption, code] : buttons) {
        auto* b = new QPushButton(QString::fromUtf8(caption));
        b->setObjectName(names[i]);
        if (i++ == 0) b->setDefault(true);
        // The binding is copied into an init-capture, because structured bindings cannot be
        // captured by name before C++20.
        QObject::connect(b, &QPushButton::clicked, d, [d, code = code] { d->done(code); });
        row->addWidget(b);
    }
    layout->addLayout(row);
    // The width is fixed at 420 and the height follows the wrapped text's size hint.
    d->resize(420, d->sizeHint().height());
}

}  // namespace

CUpdateNowDlg::CUpdateNowDlg(const std::string& version, QWidget* parent) : QDialog(parent) {
    static const char* names[] = {"update", "later", "never"};
    build(this, "Brenla - Version Update",
          QString("A new version of Brenla, %1, is ready. Brenla stops its media server while the update is "
                  "installed and starts again afterwards.")
              .arg(QString::fromStdString(version)),
          {{"Update now", IOwnerDialogs::kUpdateNow},
           {"Later", IOwnerDialogs::kUpdateLater},
           {"Never remind me", IOwnerDialogs::kUpdateNever}},
          names);
}

CPromptDlg::CPromptDlg(QWidget* parent) : QDialog(parent) {
    static const char* names[] = {"update", "close"};
    build(this, "Brenla",
          "This computer needs an update of Brenla to go on. Update now? Otherwise Brenla closes.",
          {{"Update now", QDialog::Accepted}, {"Close Brenla", QDialog::Rejected}}, names);
}

CRebootPCDlg::CRebootPCDlg(QWidget* parent) : QDialog(parent) {
    static const char* names[] = {"restart", "later"};
    build(this, "Brenla",
          "A Brenla media server from an earlier run is still running and could not be ended. Restart the "
          "computer to end it?",
          {{"Restart now", QDialog::Accepted}, {"Not now", QDialog::Rejected}}, names);
}

IOwnerDialogs::UpdateChoice CWindowDialogs::OfferUpdate(const std::string& version) {
    CUpdateNowDlg d(version, parent_);
    int r = d.exec();
    // Any result other than kUpdateNow or kUpdateNever becomes kUpdateLater. That includes the
    // Rejected that closing the dialog gives.
    return r == kUpdateNow || r == kUpdateNever ? UpdateChoice(r) : kUpdateLater;
}

bool CWindowDialogs::AskRequiredUpdate() {
    CPromptDlg d(parent_);
    return d.exec() == QDialog::Accepted;
}

bool CWindowDialogs::AskReboot() {
    CRebootPCDlg d(parent_);
    return d.exec() == QDialog::Accepted;
}

}  // namespace ctl
