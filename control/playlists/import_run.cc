/*
 * Runs one playlist import from start to finish, and runs it again on a background thread whenever
 * asked. RunPlaylistImport handles iTunes first: it syncs kind "t" from the parsed library, or
 * deletes every playlist of that kind when the switch is off. It then handles the M3U folder as
 * kind "p", and never deletes unmatched playlists there. Each step builds its own
 * StudioPlaylistServer and PlaylistImport over the same studio. CPlaylistImportRunner's worker
 * sleeps on a condition variable. Request stores the latest settings under the mutex and wakes it,
 * and the worker copies them out and runs the import unlocked, so any requests made during a run
 * fold into one rerun.
 */
#include "import_run.h"

#include <algorithm>

#include "atomic_file.h"
#include "code_page.h"
#include "file_calls.h"
#include "folder_list.h"
#include "itunes_library.h"
#include "logger.h"
#include "m3u.h"
#include "server_studio.h"
#include "studio_playlist_server.h"
#include "watcher_set.h"

namespace ctl {

namespace {

// The line goes to the shared logger when there is one; with no logger it is dropped. This is the
// LogFn of every PlaylistImport here and is also used by ReadM3uFolder.
void logLine(bool error, const std::string& line) {
    if (CLogger* log = Logger()) error ? log->LogError(line) : log->LogNormal(line);
}

void report(const ImportOutcome& r, const ImportHooks& hooks) {
    logLine(false, "created " + std::to_string(r.created) + ", items added " + std::to_string(r.added) +
                       ", items removed " + std::to_string(r.removed) + ", playlists deleted " +
                       std::to_string(r.deleted));
    // Fires only when some Add in this sync returned -44, and only if a hook was supplied.
    if (r.full && hooks.playlistFull) hooks.playlistFull();
}

void importITunes(const UserSettings& s, CServerStudio& studio, WatcherSet* watchers, const ImportHooks& hooks) {
    // An empty iTunes path in the settings means the music folder's "iTunes" subfolder. Trailing
    // slashes are cut but a lone "/" is kept, so "/a/b//" becomes "/a/b".
    std::string folder = s.itunespath.empty() ? DefaultITunesFolder() : s.itunespath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    logLine(false, "Begin Parse and synchron iTunes Playlist to VX");
    // With no watcher set, the folder is neither recorded nor watched, but the import itself still
    // runs.
    if (watchers) {
        if (watchers->SetITunesFolder(folder))
            logLine(false, "------------------------------------------------------Monitor ITunesPath : " + folder);
        // Every run: a stop of the server drops all watches, this one too.
        if (os::lstatFile(folder).isDir) watchers->AddWatch(folder);
    }
    std::string file = ITunesLibraryFile(folder);
    logLine(false, "GetiTunesXmlPath : " + file);
    logLine(false, "Parse xml file");
    ITunesLibrary lib;
    std::string error;
    // On a failed read or parse, Sync is never called, so the server's kind "t" playlists stay
    // untouched and only the error is logged.
    if (!ReadITunesLibrary(file, folder, &lib, &error)) {
        logLine(true, "Open iTunes Music Library.xml failed.\n" + error);
    } else {
        for (const std::string& line : lib.log) logLine(false, line);
        logLine(false, "All music: " + std::to_string(lib.tracks) + " .");
        logLine(false, "All playlist: " + std::to_string(lib.playlists.size()) + " .");
        StudioPlaylistServer server(studio);
        PlaylistImport import(server, logLine);
        // deleteUnmatched is true here, so server playlists of kind "t" whose names are not in the
        // library are deleted.
        report(import.Sync("t", lib.playlists, true), hooks);
    }
    logLine(false, "Parsing the end");
}

}  // namespace

// Only regular files with an M3U name are read, sorted by name for a stable order. A file that
// cannot be read is logged and skipped. One file can give several lists, one per #AGNAME.
std::vector<SourceList> ReadM3uFolder(const std::string& folder) {
    std::vector<std::string> names;
    os::listFolder(folder, [&](const char* name, os::EntryType type) {
        if (type == os::EntryType::File && IsM3uName(name)) names.push_back(name);
    });
    std::sort(names.begin(), names.end());
    std::vector<SourceList> out;
    for (const std::string& name : names) {
        std::string path = folder + "/" + name, bytes;
        if (!ReadWholeFile(path, &bytes)) {
            logLine(true, "Cannot read the playlist file " + path);
            continue;
        }
        M3uOptions o;
        o.folder = folder;
        // A name ending in ".m3u8" or ".M3U8" forces UTF-8. A mixed case such as ".M3u8" does not,
        // and ParseM3u then decides from the bytes.
        o.utf8 = name.size() > 5 && (name.substr(name.size() - 5) == ".m3u8" || name.substr(name.size() - 5) == ".M3U8");
        o.codePage = os::localeCharset();
        // Lets ParseM3u fall back to a line's raw bytes when the converted path names nothing on
        // disk.
        o.exists = [](const std::string& p) { return os::lstatFile(p).exists; };
        for (M3uPlaylist& p : ParseM3u(bytes, o)) out.push_back({p.name, std::move(p.paths)});
    }
    return out;
}

void RunPlaylistImport(const UserSettings& s, CServerStudio& studio, WatcherSet* watchers, const ImportHooks& hooks,
                       bool showProgress) {
    // The closing tray call below uses the same condition, so both calls happen or neither does.
    if (showProgress && hooks.tray) hooks.tray(8, "Importing playlist...");
    if (s.autoSynciTunesPlaylist) {
        importITunes(s, studio, watchers, hooks);
        logLine(false, "******************iTunes Playlist Sync Over\n");
    } else {
        // With the iTunes switch off, every kind "t" playlist is deleted on each run; the outcome
        // is not reported.
        logLine(false, "Delete iTunes playlist from vx.");
        StudioPlaylistServer server(studio);
        PlaylistImport import(server, logLine);
        import.DeleteAll("t");
    }
    if (s.autoSyncZiveriPlaylist) {
        std::string folder = s.galaxypath;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        // An empty galaxypath skips the M3U sync with an error. A path made only of slashes is cut
        // to "/" and read.
        if (folder.empty()) {
            logLine(true, "No folder of M3U playlists is set.");
        } else {
            std::vector<SourceList> lists = ReadM3uFolder(folder);
            logLine(false, "M3U playlists read from " + folder + ": " + std::to_string(lists.size()));
            StudioPlaylistServer server(studio);
            PlaylistImport import(server, logLine);
            // deleteUnmatched is false here, so kind "p" playlists whose file or #AGNAME has gone
            // stay on the server.
            report(import.Sync("p", lists, false), hooks);
        }
        logLine(false, "******************Ziveri Playlist Sync Over\n");
    }
    if (showProgress && hooks.tray) hooks.tray(4, "Ready");
}

CPlaylistImportRunner::CPlaylistImportRunner(CServerStudio& studio, WatcherSet* watchers, ImportHooks hooks)
    : studio_(studio), watchers_(watchers), hooks_(std::move(hooks)) {
    // The thread starts in the body, after every member is initialised, so Loop never sees an
    // unconstructed field.
    thread_ = std::thread([this] { Loop(); });
}

CPlaylistImportRunner::~CPlaylistImportRunner() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Loop only looks at end_ when it waits, so a run under way finishes first. A request
        // still pending at that point is dropped, because end_ is tested before pending_ is acted
        // on.
        end_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void CPlaylistImportRunner::Request(const UserSettings& settings, bool showProgress) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        settings_ = settings;
        // Progress is OR-ed in, so a silent request arriving after a visible one keeps the pending
        // run's progress shown. The settings, by contrast, take the latest value.
        showProgress_ = showProgress_ || showProgress;
        pending_ = true;
    }
    cv_.notify_all();
}

void CPlaylistImportRunner::Loop() {
    std::unique_lock<std::mutex> l(mutex_);
    for (;;) {
        // The predicate covers spurious wakeups and also a notify sent before the thread reached
        // wait.
        cv_.wait(l, [&] { return end_ || pending_; });
        if (end_) return;
        UserSettings s = settings_;
        bool show = showProgress_;
        // Both flags are cleared before unlocking, so requests arriving during the run set
        // pending_ again and cause exactly one more run, however many there were.
        pending_ = showProgress_ = false;
        // The import runs unlocked so that Request and the destructor never block on it.
        l.unlock();
        logLine(false, "Playlist import begins.");
        RunPlaylistImport(s, studio_, watchers_, hooks_, show);
        l.lock();
    }
}

}  // namespace ctl
