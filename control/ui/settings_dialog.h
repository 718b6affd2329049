// CSetting: the settings dialog of the main window. The account area (the
// signed-in user, sign-out) goes in at the top through AddAccountArea; the
// library folders (CFolderPage) are below it.
#pragma once
#include <QDialog>

class QVBoxLayout;

namespace ctl {

class CFolderPage;
class IFolderList;

class CSetting : public QDialog {
public:
    // Without a folder list (the application has none yet) the page is left out.
    explicit CSetting(IFolderList* folders, QWidget* parent = nullptr);

    // Puts `area` above the folders; the dialog owns it from then on.
    void AddAccountArea(QWidget* area);
    CFolderPage* folderPage() const { return folderPage_; }

private:
    QVBoxLayout* accountSlot_ = nullptr;
    CFolderPage* folderPage_ = nullptr;
};

}  // namespace ctl
