/*
 * Shows the folders of an IFolderList with their state and file count, and adds or removes folders
 * through its buttons. The service's listener may fire on other threads, so it only queues a
 * Refresh through a shared guard. The destructor clears the guard's page pointer under the guard's
 * mutex. Refresh rebuilds the whole list from Rows. The verdict of an add is shown in a message
 * box that does not block the page.
 */
#include "folder_page.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <mutex>

#include "folder_service.h"
#include "logger.h"

namespace ctl {

namespace {

// "%s cannot be mounted due to mounted parent folder %s" with its two folders.
std::string string140(const std::string& folder, const std::string& parent) {
    std::string out = kString140;
    size_t at = out.find("%s");
    // The second search starts after the inserted folder, so a "%s" inside the folder path is not
    // replaced by the parent.
    out.replace(at, 2, folder);
    at = out.find("%s", at + folder.size());
    out.replace(at, 2, parent);
    return out;
}

}  // namespace

CFolderPage::CFolderPage(IFolderList& folders, bool wizard, QWidget* parent)
    : QWidget(parent), folders_(folders), wizard_(wizard) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    list_ = new QTreeWidget;
    list_->setColumnCount(3);
    list_->setHeaderLabels({"Folder", "State", "Files"});
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    add_ = new QPushButton("Add...");
    remove_ = new QPushButton("Remove");
    remove_->setEnabled(false);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(add_);
    row->addWidget(remove_);
    layout->addWidget(list_);
    layout->addLayout(row);

    QObject::connect(add_, &QPushButton::clicked, this, [this] { PickFolder(); });
    QObject::connect(remove_, &QPushButton::clicked, this, [this] { RemoveSelected(); });
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this,
                     [this] { remove_->setEnabled(!list_->selectedItems().isEmpty()); });

    // The list changes on the service's threads: the page is told through a
    // guard that its destructor clears, and reads the list again on its own.
    guard_ = std::make_shared<Guard>();
    guard_->page = this;
    listenId_ = folders_.Listen([guard = guard_] {
        std::lock_guard<std::mutex> l(guard->mutex);
        // Once the destructor has run, the page is null here and nothing is posted.
        if (guard->page) QMetaObject::invokeMethod(guard->page, [page = guard->page] { page->Refresh(); }, Qt::QueuedConnection);
    });
    Refresh();
}

CFolderPage::~CFolderPage() {
    // Unlisten comes first, then the guard is cleared under its mutex. A listener call already
    // running therefore either posts before the page goes or finds the page null.
    folders_.Unlisten(listenId_);
    std::lock_guard<std::mutex> l(guard_->mutex);
    guard_->page = nullptr;  // what was posted before is dropped with the page
}

void CFolderPage::Refresh() {
    std::vector<std::string> selected;
    // Selection is remembered by path text and set again on the new items, so refreshes from the
    // service keep what the user picked.
    for (QTreeWidgetItem* i : list_->selectedItems()) selected.push_back(i->text(0).toStdString());
    list_->clear();
    for (const FolderRow& r : folders_.Rows()) {
        auto* item = new QTreeWidgetItem(list_);
        item->setText(0, QString::fromStdString(r.path));
        item->setText(1, FolderStateText(r.state));
        // A negative count leaves the Files cell empty.
        item->setText(2, r.files < 0 ? QString() : QString::number(r.files));
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        for (const std::string& s : selected)
            if (s == r.path) item->setSelected(true);
    }
}

void CFolderPage::PickFolder() {
    LogNormalLine(wizard_ ? "You clicked add syncfolder button."
                          : "You clicked add folder button.");
    QString dir = QFileDialog::getExistingDirectory(this, "Choose a folder of your media");
    // An empty result means the dialog was cancelled.
    if (dir.isEmpty()) return;
    AddFolder(dir.toStdString());
}

void CFolderPage::AddFolder(const std::string& path) {
    AddCheck c = folders_.Add(path);
    if (c.verdict == AddCheck::NotLocal) Tell(kString158);
    else if (c.verdict == AddCheck::InsideListed) Tell(string140(c.folder, c.parent));
    Refresh();
}

void CFolderPage::RemoveSelected() {
    LogNormalLine("You clicked remove folder button.");
    // Listener calls reach the page only as queued Refresh calls, so the items looped over are not
    // cleared during the loop. Unlike AddFolder, this method does not call Refresh itself.
    for (QTreeWidgetItem* i : list_->selectedItems()) folders_.Remove(i->text(0).toStdString());
}

// Not modal to the caller: the page goes on while the message is up.
void CFolderPage::Tell(const std::string& text) {
    lastMessage_ = text;
    auto* box = new QMessageBox(QMessageBox::Information, "Brenla", QString::fromStdString(text), QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

}  // namespace ctl
