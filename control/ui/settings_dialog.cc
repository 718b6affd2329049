/*
 * Lays out the settings dialog as an empty slot for the account area, a "Library folders" group
 * holding a CFolderPage, and a Close button that rejects the dialog.
 */
#include "settings_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "folder_page.h"

namespace ctl {

CSetting::CSetting(IFolderList* folders, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Brenla Settings");
    auto* layout = new QVBoxLayout(this);
    accountSlot_ = new QVBoxLayout;
    layout->addLayout(accountSlot_);

    auto* group = new QGroupBox("Library folders");
    auto* inGroup = new QVBoxLayout(group);
    inGroup->addWidget(new QLabel("The media of these folders can be reached from your devices."));
    // With no folder list yet, folderPage_ stays null and a note takes the page's place.
    if (folders) {
        folderPage_ = new CFolderPage(*folders, false);
        inGroup->addWidget(folderPage_);
    } else {
        inGroup->addWidget(new QLabel("The folders can be chosen once the program has started."));
    }
    layout->addWidget(group, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(560, 400);
}

// The slot layout was created empty in the constructor, so the area ends up above the folder
// group.
void CSetting::AddAccountArea(QWidget* area) { accountSlot_->addWidget(area); }

}  // namespace ctl
