// The library-folder page on an offscreen display, over a list that checks
// additions as the application does and changes from other threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidget>

#include <chrono>
#include <mutex>
#include <thread>

#include "folder_page.h"
#include "folder_service.h"
#include "settings_dialog.h"

namespace ctl {
namespace {

// Add runs the real CheckNewFolder over the current rows and appends a Waiting row with count -1
// only on an Add verdict, so the page sees the same refusals as in the application. Every member
// is guarded by m because ChangeFromThread runs the listener on another thread.
class FakeList : public IFolderList {
public:
    std::vector<FolderRow> Rows() override {
        std::lock_guard<std::mutex> l(m);
        return rows;
    }
    AddCheck Add(const std::string& path) override {
        std::vector<LibraryFolder> listed;
        // Rows() takes the lock itself, so the rows are copied before locking again; holding the
        // non-recursive mutex across the call would deadlock.
        for (const auto& r : Rows()) listed.push_back({r.path, r.duid});
        AddCheck c = CheckNewFolder(path, listed);
        if (c.verdict == AddCheck::Add) {
            std::lock_guard<std::mutex> l(m);
            rows.push_back({c.folder, "", FolderState::Waiting, -1});
        }
        return c;
    }
    void Remove(const std::string& path) override {
        std::lock_guard<std::mutex> l(m);
        removed.push_back(path);
    }
    int Listen(std::function<void()> changed) override {
        std::lock_guard<std::mutex> l(m);
        listener = std::move(changed);
        return 7;
    }
    void Unlisten(int id) override {
        std::lock_guard<std::mutex> l(m);
        // Listen always hands out id 7, so only that id counts as a release.
        if (id == 7) unlistened = true;
    }
    // Changes the rows and tells the page, from another thread.
    void ChangeFromThread(std::vector<FolderRow> now) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> l(m);
            rows = std::move(now);
            // The listener is copied under the lock and called after it is released, so it can
            // call Rows() without deadlocking.
            fn = listener;
        }
        // join returns once the notice has been sent; the page's redraw can still be pending,
        // which is why the test polls with eventually.
        std::thread([fn] { fn(); }).join();
    }

    std::mutex m;
    std::vector<FolderRow> rows;
    std::vector<std::string> removed;
    std::function<void()> listener;
    bool unlistened = false;
};

QApplication& app() {
    static int argc = 1;
    static char name[] = "control_ui_test";
    static char* argv[] = {name, nullptr};
    // Made once and never destroyed, as in the other widget tests: a static
    // QApplication ends after the font caches' thread storage, and what those
    // caches held is then reported as leaked.
    static QApplication* a = [] {
        // The platform must be set before the QApplication is constructed, since it is chosen
        // then; offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

// Reads the path, state and count columns of each top-level row as text.
std::vector<std::vector<std::string>> shown(CFolderPage& page) {
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < page.list()->topLevelItemCount(); ++i) {
        auto* it = page.list()->topLevelItem(i);
        out.push_back({it->text(0).toStdString(), it->text(1).toStdString(), it->text(2).toStdString()});
    }
    return out;
}

// Pumps events every 10 ms for up to 10 seconds, then checks once more, so an update that lands
// right at the deadline still counts.
bool eventually(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

using Rows = std::vector<std::vector<std::string>>;

TEST(FolderPage, ShowsStatesAndCountsAndFollowsChangesFromOtherThreads) {
    app();
    FakeList list;
    list.rows = {{"/srv/Music", "", FolderState::Mounted, 120}, {"/media/usb/Photos", "X1", FolderState::Unavailable, -1},
                 {"/srv/Refused", "", FolderState::Failed, -1}};
    {
        CFolderPage page(list);
        // A count of -1 is shown as an empty cell.
        EXPECT_EQ(shown(page), (Rows{{"/srv/Music", "Mounted", "120"},
                                     {"/media/usb/Photos", "Unavailable", ""},
                                     {"/srv/Refused", "Failed", ""}}));
        list.ChangeFromThread({{"/srv/Music", "", FolderState::Waiting, 121}});
        EXPECT_TRUE(eventually([&] { return shown(page) == Rows{{"/srv/Music", "Waiting", "121"}}; }));
    }
    // Destroying the page must release its listener.
    EXPECT_TRUE(list.unlistened);
    // Told after the page has gone: nothing reaches it.
    list.ChangeFromThread({});
    QApplication::processEvents();
}

TEST(FolderPage, AddChecksTheFolderAndSaysWhyNot) {
    app();
    FakeList list;
    list.rows = {{"/x/Music", "", FolderState::Mounted, 3}};
    CFolderPage page(list);
    struct Case {
        std::string path, message;
        size_t rows;
    };
    // The network path and the subfolder are refused with a message; the subfolder's trailing
    // slash is gone from it. The sibling /x/Music2 and the parent /x are added. The already-listed
    // folder is ignored silently, with rows and message unchanged.
    for (const Case& c : {Case{"smb://nas/share", "Brenla requires mapping network drive to a letter drive.", 1},
                          Case{"/x/Music/Rock/", "/x/Music/Rock cannot be mounted due to mounted parent folder /x/Music", 1},
                          Case{"/x/Music2", "", 2},   // a sibling sharing the prefix
                          Case{"/x/Music/", "", 2},   // listed already
                          Case{"/x", "", 3}}) {      // the parent of a listed folder
        std::string before = page.lastMessage();
        page.AddFolder(c.path);
        EXPECT_EQ(page.lastMessage(), c.message.empty() ? before : c.message) << c.path;
        EXPECT_EQ(shown(page).size(), c.rows) << c.path;
    }
    EXPECT_EQ(shown(page)[1][0], "/x/Music2");
    page.list()->topLevelItem(1)->setSelected(true);
    // The fake's Remove only records the path, so the rows are not rechecked after it.
    page.RemoveSelected();
    EXPECT_EQ(list.removed, std::vector<std::string>{"/x/Music2"});
}

TEST(FolderPage, SettingsDialogHoldsThePageAndTheAccountArea) {
    app();
    FakeList list;
    CSetting dialog(&list);
    ASSERT_NE(dialog.folderPage(), nullptr);
    auto* area = new QWidget;
    // The area must be parented to the dialog, which then owns and deletes it.
    dialog.AddAccountArea(area);
    EXPECT_EQ(area->parentWidget(), &dialog);
    // Without a folder list the dialog has no folder page.
    CSetting without(nullptr);
    EXPECT_EQ(without.folderPage(), nullptr);
}

}  // namespace
}  // namespace ctl
