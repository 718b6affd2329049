// The library-folder page: the listed folders with what each shows
// (mounted, unavailable, failed) and its file count, Add (a folder picker
// and the add check: strings 140 and 158) and Remove. The settings dialog
// and the set-up wizard show the same page.
#pragma once
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>

class QPushButton;
class QTreeWidget;

namespace ctl {

class IFolderList;

class CFolderPage : public QWidget {
public:
    // `wizard`: the page of the set-up wizard (its own line in the log).
    CFolderPage(IFolderList& folders, bool wizard = false, QWidget* parent = nullptr);
    ~CFolderPage() override;

    // What Add does once a folder was picked: the check, its message, the
    // new entry.
    void AddFolder(const std::string& path);
    // Removes the selected folders.
    void RemoveSelected();
    // Reads the list again (it also follows the list's own changes).
    void Refresh();

    // The text of the last message shown (tests), "" when none.
    const std::string& lastMessage() const { return lastMessage_; }
    QTreeWidget* list() const { return list_; }

private:
    void PickFolder();
    void Tell(const std::string& text);

    struct Guard {
        std::mutex mutex;
        CFolderPage* page = nullptr;
    };
    IFolderList& folders_;
    std::shared_ptr<Guard> guard_;
    bool wizard_;
    int listenId_ = 0;
    QTreeWidget* list_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
    std::string lastMessage_;
};

}  // namespace ctl
