// The controller's part in the library folders and the playlist import:
// what their threads report becomes posts to the main thread, as the
// window messages of the folder list did.
#include "controller.h"
#include "data_folder.h"
#include "folder_service.h"
#include "import_run.h"
#include "logger.h"
#include "server_studio.h"
#include "settings.h"

namespace ctl {

IFolderList* CController::folders() const { return folders_.get(); }

// Builds the folder service and the import runner, and routes every callback from their threads
// through Post so it runs on the main thread. The import runner takes the folder service's
// watchers, so folders_ must be made first.
void CController::MakeLibrary() {
    auto& studio = CServerStudio::Instance();
    FolderServiceOptions o;
    o.watch.rewalkSeconds = WatchRewalkSeconds(studio.settings.others);
    FolderServiceHooks hooks;
    hooks.tray = [this](int code, const std::string& text) {
        // A tray message is dropped unless the controller is still running when the posted call
        // runs.
        Post([this, code, text] {
            if (phase_ == Phase::kRunning) ShowTray(code, text);
        });
    };
    hooks.save = [this](const std::vector<LibraryFolder>& dir) {
        // `dir` is copied into the post, then replaces the settings' folder list and is written to
        // config.json.
        Post([this, dir] {
            auto& s = CServerStudio::Instance().settings;
            s.dir = dir;
            if (!SaveSettings(SettingsPath(), s)) log_.LogError("config.json could not be written.");
        });
    };
    // Indexing finished (1) or the iTunes library changed (0).
    hooks.importPlaylists = [this](int showProgress) {
        Post([this, showProgress] {
            // A value of 1 (indexing finished) asks for progress to be shown and 0 does not; the
            // request is dropped outside the running phase or before import_ exists.
            if (phase_ == Phase::kRunning && import_) import_->Request(CServerStudio::Instance().settings, showProgress == 1);
        });
    };
    folders_ = std::make_unique<CFolderService>(studio, studio.settings.dir, std::move(hooks), o);

    ImportHooks importHooks;
    importHooks.tray = [this](int code, const std::string& text) {
        Post([this, code, text] {
            if (phase_ == Phase::kRunning) ShowTray(code, text);
        });
    };
    importHooks.playlistFull = [this] {
        Post([this] {
            const char* text = "One or more playlists exceed the maximum length.";  // string 159
            log_.LogError(text);
            if (view_) view_->Notify(text);
        });
    };
    import_ = std::make_unique<CPlaylistImportRunner>(studio, &folders_->watchers(), std::move(importHooks));
}

void CController::DropFolderWatches() {
    // Null-checked, so these may be called before MakeLibrary or after folders_ is gone.
    if (folders_) folders_->watchers().RemoveAllWatches();
}

void CController::StartLibrary() {
    if (folders_) folders_->Start();
}

void CController::StopLibrary() {
    if (folders_) folders_->Stop();
}

}  // namespace ctl
