// The playlist import of the running application: iTunes first, then the
// M3U folder, as config.json switches them, on a thread of its own. A
// request while one runs is not lost: the run starts again once the
// current one has ended.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "playlist_import.h"
#include "settings.h"

namespace ctl {

class CServerStudio;
class WatcherSet;

struct ImportHooks {
    std::function<void(int code, const std::string& text)> tray;  // TrayState 8 and 4 (with progress only)
    std::function<void()> playlistFull;                          // string 159
};

// One import, iTunes then M3U (the caller's thread). `watchers` learns the
// iTunes folder, which it then watches for library changes.
void RunPlaylistImport(const UserSettings& settings, CServerStudio& studio, WatcherSet* watchers,
                       const ImportHooks& hooks, bool showProgress);

// The M3U files of `folder` as lists to import (file names in order).
std::vector<SourceList> ReadM3uFolder(const std::string& folder);

class CPlaylistImportRunner {
public:
    CPlaylistImportRunner(CServerStudio& studio, WatcherSet* watchers, ImportHooks hooks);
    ~CPlaylistImportRunner();  // waits for the run under way
    // Any thread.
    void Request(const UserSettings& settings, bool showProgress);

private:
    void Loop();

    CServerStudio& studio_;
    WatcherSet* watchers_;
    ImportHooks hooks_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false, end_ = false, showProgress_ = false;
    UserSettings settings_;
    std::thread thread_;
};

}  // namespace ctl
