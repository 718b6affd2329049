// Library folders against the real server, with sessions on so every flag-8
// command passes only with the start-up token: mounting through
// CMountPointInfo, the folder watcher's changes reaching jrfi after one jix,
// the re-walk fallback, and playlist imports (M3U files, an iTunes library).
#include <gtest/gtest.h>
#include <json/json.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "folder_service.h"
#include "itunes_library.h"
#include "m3u.h"
#include "mount_point_info.h"
#include "playlist_import.h"
#include "server_harness.h"
#include "server_studio.h"
#include "startup_file.h"
#include "studio_playlist_server.h"
#include "watcher_set.h"

namespace fs = std::filesystem;

namespace ctl {
namespace {

using Strings = std::vector<std::string>;

// Sends the watcher's re-index requests through the studio, as the
// application does, and keeps them.
struct StudioSink : WatchSink {
    explicit StudioSink(CServerStudio& s) : studio(s) {}
    void Reindex(const std::string& path) override {
        bool ok = studio.Send(CommandId(kMountPointManager, CMountPointManager::kJix), path);
        std::lock_guard<std::mutex> l(m);
        sent.push_back(path);
        if (!ok) failed.push_back(path);
    }
    void Log(bool error, const std::string& line) override {
        std::lock_guard<std::mutex> l(m);
        lines.push_back((error ? "[Error]" : "") + line);
    }
    Strings sentNow() {
        std::lock_guard<std::mutex> l(m);
        return sent;
    }
    bool logged(const std::string& part) {
        std::lock_guard<std::mutex> l(m);
        for (const auto& x : lines)
            if (x.find(part) != std::string::npos) return true;
        return false;
    }
    CServerStudio& studio;
    std::mutex m;
    Strings sent, failed, lines;
};

class FoldersE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        s = std::make_unique<ServerUnderTest>(std::string("fold_") + info->name(), "vxSessionTTL 86400\n");
        lib = s->workDir() + "/lib";
        writeFile(lib + "/a/one.txt", "1");
        writeFile(lib + "/a/two.txt", "2");
        ASSERT_TRUE(s->start());
        StartupInfo st;
        ASSERT_TRUE(ReadStartupFile(s->tstPath(), &st));
        studio.UseStartupInfo(st);
        vol = mount(lib + "/");  // a trailing "/" is sent without it
        ASSERT_FALSE(vol.empty());
        ASSERT_TRUE(s->waitForLog("index,end," + lib + ",")) << s->log();
    }
    void TearDown() override {
        if (s) s->shutdown();
    }

    std::string mount(const std::string& path) {
        if (!studio.Send(CommandId(kMountPointManager, CMountPointManager::kJmnt), path)) return {};
        auto* r = static_cast<const CMountPointInfo*>(studio.Manager(kMountPointManager)->Record(CMountPointManager::kJmnt));
        return r->v;
    }
    // The file id the server has for a path below the volume, "" when none.
    std::string fileId(const std::string& relative) {
        Json::Value root;
        std::string reply;
        studio.Request("/jrfi?v=" + vol + "&f=" + MountQueryValue(relative), false, 0, "", &reply);
        Json::Reader().parse(reply, root);
        return root["s"].asInt() == 0 ? root["f"].asString() : "";
    }
    // Server playlists of a kind: name -> item count.
    std::map<std::string, int> listed(const std::string& kind) {
        StudioPlaylistServer server(studio);
        std::vector<ServerPlaylist> lists;
        EXPECT_TRUE(server.List(kind, &lists));
        std::map<std::string, int> out;
        for (const auto& p : lists) {
            Strings items;
            EXPECT_TRUE(server.Items(p.id, &items));
            out[p.name] = static_cast<int>(items.size());
        }
        return out;
    }
    Json::Value get(const std::string& path) {
        std::string reply;
        studio.Request(path, false, 0, "", &reply);
        Json::Value root;
        Json::Reader().parse(reply, root);
        return root;
    }

    std::unique_ptr<ServerUnderTest> s;
    CServerStudio studio;
    std::string lib, vol;
};

TEST_F(FoldersE2E, ChangesReachTheServerAfterTheQuietPeriodWithOneJixEach) {
    StudioSink sink(studio);
    WatchOptions o;
    o.quietMs = 1500;
    WatcherSet set(sink, o);
    set.AddWatch(lib);

    // A file in a new sub-folder, written through a descriptor held open a while.
    fs::create_directories(lib + "/new/deep");
    std::string path = lib + "/new/deep/song.txt";
    {
        std::ofstream f(path);
        f << "first part";
        f.flush();
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // longer than the quiet period: held back
        EXPECT_EQ(sink.sentNow(), Strings{}) << "a file still written waits";
        f << " and the rest";
    }
    ASSERT_TRUE(eventually([&] { return !fileId("new/deep/song.txt").empty(); })) << s->log();
    EXPECT_EQ(sink.sentNow(), Strings{lib + "/new"});

    // Renamed: seen under its new name only, after one more jix.
    fs::rename(path, lib + "/new/deep/renamed.txt");
    ASSERT_TRUE(eventually([&] { return !fileId("new/deep/renamed.txt").empty(); }));
    EXPECT_TRUE(eventually([&] { return fileId("new/deep/song.txt").empty(); }));
    EXPECT_EQ(sink.sentNow().size(), 2u);

    // Two files copied in: both, not only the last.
    writeFile(lib + "/a/three.txt", "3");
    writeFile(lib + "/a/four.txt", "4");
    ASSERT_TRUE(eventually([&] { return !fileId("a/three.txt").empty() && !fileId("a/four.txt").empty(); }));
    EXPECT_EQ(sink.sentNow().size(), 3u);
    EXPECT_EQ(sink.sentNow().back(), lib + "/a");

    // Deleted.
    fs::remove(lib + "/new/deep/renamed.txt");
    ASSERT_TRUE(eventually([&] { return sink.sentNow().size() == 4; }));
    EXPECT_EQ(sink.sentNow().back(), lib + "/new/deep/renamed.txt");
    EXPECT_TRUE(eventually([&] { return fileId("new/deep/renamed.txt").empty(); }));

    // The server's own writes (.tdb) and hidden files are not changes: with
    // them before it, a marker is still sent alone, not widened to the folder.
    writeFile(lib + "/.tdb/own.tmp", "x");
    writeFile(lib + "/a/.hidden.txt", "x");
    writeFile(lib + "/new/marker.txt", "m");
    ASSERT_TRUE(eventually([&] { return sink.sentNow().size() == 5; }));
    EXPECT_EQ(sink.sentNow().back(), lib + "/new/marker.txt");
    std::lock_guard<std::mutex> l(sink.m);
    EXPECT_TRUE(sink.failed.empty());
}

// inotify with its watch table full.
struct FullTable : os::Inotify {
    int addWatch(int, const std::string&, uint32_t) override { return -ENOSPC; }
};

TEST_F(FoldersE2E, FullWatchTableIsReWalked) {
    StudioSink sink(studio);
    WatchOptions o;
    o.rewalkSeconds = 1;
    FullTable calls;
    WatcherSet set(sink, o, calls);
    set.AddWatch(lib);
    EXPECT_TRUE(set.Rewalking(lib));
    EXPECT_TRUE(sink.logged("[Error]Cannot watch folder changes (No space left on device, "
                            "fs.inotify.max_user_watches = "));
    EXPECT_TRUE(sink.logged("[" + lib + "] is re-indexed every 1 s"));
    writeFile(lib + "/later.txt", "x");
    EXPECT_TRUE(eventually([&] { return !fileId("later.txt").empty(); }));
}

TEST_F(FoldersE2E, MountUnmountAndTheJobOverview) {
    // A sibling sharing the prefix is a folder of its own.
    writeFile(lib + "2/x.txt", "x");
    std::string second = mount(lib + "2");
    EXPECT_FALSE(second.empty());
    EXPECT_NE(second, vol);

    // The job overview names both volumes.
    Json::Value job = get("/job");
    ASSERT_EQ(job["s"].asInt(), 0) << job;
    Strings names;
    for (const auto& v : job["l"][0]["d"]["l"]) names.push_back(v["m"].asString());
    EXPECT_EQ(names, (Strings{lib, lib + "2"})) << job;

    // Unmounted with a trailing "/" as typed: the normalised path really unmounts it.
    ASSERT_TRUE(studio.Send(CommandId(kMountPointManager, CMountPointManager::kJumt), lib + "2/"));
    auto* r = static_cast<const CMountPointInfo*>(studio.Manager(kMountPointManager)->Record(CMountPointManager::kJumt));
    EXPECT_EQ(r->s, 0);
    Json::Value vols = get("/jvol");
    ASSERT_EQ(vols["volumes"].size(), 1u) << vols;
    EXPECT_EQ(vols["volumes"][0]["m"].asString(), lib);
}

TEST_F(FoldersE2E, M3uImportTwiceCreatesEachPlaylistOnce) {
    std::string lists = s->workDir() + "/lists";
    writeFile(lib + "/Caf\xc3\xa9 song.txt", "c");
    writeFile(lib + "/Latin\xe9.txt", "l");  // a name on disk that is no UTF-8
    ASSERT_TRUE(studio.Send(CommandId(kMountPointManager, CMountPointManager::kJix), lib));
    ASSERT_TRUE(eventually([&] { return !fileId("Latin\xe9.txt").empty() && !fileId("Caf\xc3\xa9 song.txt").empty(); }));
    writeFile(lists + "/road.m3u8",
              "#EXTM3U\n#AGNAME:Road\n../lib/a/one.txt\n" + lib + "/a/two.txt\nfile://" + lib +
                  "/Caf%C3%A9%20song.txt\nhttp://radio/x.mp3\n" + lib + "/not/there.txt\n/outside/volume.txt\n");
    writeFile(lists + "/old.m3u", "#AGNAME Caf\xe9\r\n" + lib + "/Caf\xe9 song.txt\r\n" + lib + "/Latin\xe9.txt\r\n");
    writeFile(lists + "/none.m3u", "#EXTM3U\n" + lib + "/a/one.txt\n");

    StudioPlaylistServer server(studio);
    for (int run = 0; run < 2; ++run) {
        std::vector<SourceList> source;
        for (const auto& e : fs::directory_iterator(lists)) {
            std::string name = e.path().filename().string();
            if (!IsM3uName(name)) continue;
            M3uOptions o;
            o.folder = lists;
            o.utf8 = name.size() > 5 && name.substr(name.size() - 5) == ".m3u8";
            o.codePage = "CP1252";
            o.exists = [](const std::string& p) { return fs::exists(p); };
            for (auto& p : ParseM3u(readFile(e.path().string()), o)) source.push_back({p.name, p.paths});
        }
        PlaylistImport import(server, [](bool, const std::string&) {});
        ImportOutcome r = import.Sync("p", source, false);
        EXPECT_TRUE(r.complete);
        EXPECT_EQ(r.created, run == 0 ? 2 : 0) << run;
        EXPECT_EQ(r.added, run == 0 ? 5 : 0) << run;
    }
    EXPECT_EQ(listed("p"), (std::map<std::string, int>{{"Road", 3}, {"Caf\xc3\xa9", 2}}));
}

TEST_F(FoldersE2E, ITunesLibraryKeptInStep) {
    std::string it = s->workDir() + "/iTunes";
    writeFile(lib + "/Rock & Roll.txt", "r");
    ASSERT_TRUE(studio.Send(CommandId(kMountPointManager, CMountPointManager::kJix), lib + "/Rock & Roll.txt"));
    ASSERT_TRUE(eventually([&] { return !fileId("Rock & Roll.txt").empty(); }));
    auto library = [&](bool second) {
        std::string tracks, lists;
        auto track = [&](int id, const std::string& location) {
            tracks += "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
                      "</integer><key>Location</key><string>" + location + "</string></dict>\n";
        };
        track(1, "file://localhost" + lib + "/a/one.txt");
        track(2, "file://" + lib + "/a/two.txt");
        track(3, "file://" + lib + "/Rock%20&#38;%20Roll.txt");
        auto list = [&](const std::string& name, Strings ids, const std::string& extra = "") {
            lists += "<dict><key>Name</key><string>" + name + "</string>" + extra + "<key>Playlist Items</key><array>";
            for (const auto& id : ids) lists += "<dict><key>Track ID</key><integer>" + id + "</integer></dict>";
            lists += "</array></dict>\n";
        };
        list("Library", {"1", "2", "3"}, "<key>Master</key><true/><key>Visible</key><false/>");
        list("Music", {"1", "2", "3"}, "<key>Distinguished Kind</key><integer>4</integer>");
        list("Mix &#38; Match", second ? Strings{"3", "1"} : Strings{"1", "2", "3"});
        if (!second) list("Short-lived", {"2"});
        writeFile(it + "/iTunes Music Library.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>\n" +
                      tracks + "</dict><key>Playlists</key><array>\n" + lists + "</array></dict></plist>\n");
    };
    StudioPlaylistServer server(studio);
    auto run = [&]() {
        ITunesLibrary parsed;
        std::string error;
        EXPECT_TRUE(ReadITunesLibrary(it + "/iTunes Music Library.xml", it, &parsed, &error)) << error;
        PlaylistImport import(server, [](bool, const std::string&) {});
        return import.Sync("t", parsed.playlists, true);
    };
    library(false);
    ImportOutcome first = run();
    EXPECT_EQ(first.created, 2);
    EXPECT_EQ(listed("t"), (std::map<std::string, int>{{"Mix & Match", 3}, {"Short-lived", 1}}));

    // A track removed from a playlist, a playlist deleted: the server follows.
    library(true);
    ImportOutcome second = run();
    EXPECT_EQ(second.removed, 1);
    EXPECT_EQ(second.deleted, 1);
    EXPECT_EQ(listed("t"), (std::map<std::string, int>{{"Mix & Match", 2}}));

    // A cut library file changes nothing on the server.
    std::string whole = readFile(it + "/iTunes Music Library.xml");
    writeFile(it + "/iTunes Music Library.xml", whole.substr(0, whole.size() / 2));
    ITunesLibrary cut;
    std::string error;
    EXPECT_FALSE(ReadITunesLibrary(it + "/iTunes Music Library.xml", it, &cut, &error));
    EXPECT_EQ(listed("t"), (std::map<std::string, int>{{"Mix & Match", 2}}));

    // Import switched off: every iTunes playlist goes, the M3U ones stay.
    std::string pid;
    ASSERT_TRUE(server.Create("From M3U", "p", &pid));
    PlaylistImport off(server, [](bool, const std::string&) {});
    EXPECT_EQ(off.DeleteAll("t").deleted, 1);
    EXPECT_TRUE(listed("t").empty());
    EXPECT_EQ(listed("p").size(), 1u);
}

// The server goes away after `calls` commands: every later one fails, as
// against a stopped server.
struct GoneAfter : PlaylistServer {
    GoneAfter(PlaylistServer& s, int calls) : real(s), left(calls) {}
    bool up() { return left-- > 0; }
    bool Volumes(std::vector<ServerVolume>* out) override { return up() && real.Volumes(out); }
    bool List(const std::string& k, std::vector<ServerPlaylist>* out) override { return up() && real.List(k, out); }
    bool Items(const std::string& id, Strings* out) override { return up() && real.Items(id, out); }
    bool Create(const std::string& n, const std::string& k, std::string* id) override {
        return up() && real.Create(n, k, id);
    }
    int Add(const std::string& id, const std::string& f) override { return up() ? real.Add(id, f) : 1; }
    bool Remove(const std::string& id, const std::string& f) override { return up() && real.Remove(id, f); }
    bool Delete(const std::string& id) override { return up() && real.Delete(id); }
    bool FileId(const std::string& v, const std::string& r, std::string* f) override {
        return up() && real.FileId(v, r, f);
    }
    PlaylistServer& real;
    int left;
};

TEST_F(FoldersE2E, AnImportCutShortByAStoppedServerIsCompletedByTheNext) {
    Strings paths;
    for (int i = 0; i < 60; ++i) {
        paths.push_back(lib + "/a/f" + std::to_string(i) + ".txt");
        writeFile(paths.back(), "x");
    }
    ASSERT_TRUE(studio.Send(CommandId(kMountPointManager, CMountPointManager::kJix), lib + "/a"));
    ASSERT_TRUE(eventually([&] { return !fileId("a/f59.txt").empty() && !fileId("a/f0.txt").empty(); }));
    StudioPlaylistServer server(studio);
    auto quiet = [](bool, const std::string&) {};
    // Commands of a run: /jvol, /jpq, 60 /jrfi, /jpc, then /jpa for 50 and for 10.
    for (int cut : {1, 2, 30, 62, 63, 64}) {
        std::string name = "Long " + std::to_string(cut);
        GoneAfter gone(server, cut);
        PlaylistImport first(gone, quiet);
        first.Sync("t", {{name, paths}}, false);
        PlaylistImport again(server, quiet);
        ImportOutcome r = again.Sync("t", {{name, paths}}, false);
        EXPECT_TRUE(r.complete) << cut;
        std::map<std::string, int> lists = listed("t");
        EXPECT_EQ(lists[name], 60) << cut;
    }
    // Each once: a playlist the cut run made is found again by its name.
    std::vector<ServerPlaylist> all;
    ASSERT_TRUE(server.List("t", &all));
    EXPECT_EQ(all.size(), 6u);
}

// The folder service of the application: mount all with a missing folder
// and a volume the list does not hold, the file count, the progress ending
// in the import request, add (strings 140 and 158, a prefix sibling) and
// remove.
struct ServiceHooks {
    std::mutex m;
    std::vector<std::vector<LibraryFolder>> saved;
    std::vector<int> imports;
    std::vector<int> trays;
    std::vector<std::string> trayTexts;
    FolderServiceHooks Make() {
        FolderServiceHooks h;
        h.save = [this](const std::vector<LibraryFolder>& d) {
            std::lock_guard<std::mutex> l(m);
            saved.push_back(d);
        };
        h.importPlaylists = [this](int flag) {
            std::lock_guard<std::mutex> l(m);
            imports.push_back(flag);
        };
        h.tray = [this](int code, const std::string& text) {
            std::lock_guard<std::mutex> l(m);
            trays.push_back(code);
            trayTexts.push_back(text);
        };
        return h;
    }
    size_t importCount() {
        std::lock_guard<std::mutex> l(m);
        return imports.size();
    }
    std::vector<std::string> lastSaved() {
        std::lock_guard<std::mutex> l(m);
        std::vector<std::string> out;
        if (!saved.empty())
            for (const auto& f : saved.back()) out.push_back(f.info);
        return out;
    }
};

std::map<std::string, std::pair<FolderState, int64_t>> rowsOf(CFolderService& svc) {
    std::map<std::string, std::pair<FolderState, int64_t>> out;
    for (const auto& r : svc.Rows()) out[r.path] = {r.state, r.files};
    return out;
}

TEST_F(FoldersE2E, FolderServiceMountsAllAddsRemovesAndCounts) {
    std::string other = s->workDir() + "/other", gone = s->workDir() + "/gone";
    writeFile(other + "/o.txt", "o");
    ASSERT_FALSE(mount(other).empty());  // served, but not listed: unmounted by mount all
    ServiceHooks hooks;
    FolderServiceOptions o;
    o.progressMs = 100;
    CFolderService svc(studio, {{lib, ""}, {gone, ""}}, hooks.Make(), o);
    svc.Start();
    using Rows = std::map<std::string, std::pair<FolderState, int64_t>>;
    // lib, lib/a and its two files.
    ASSERT_TRUE(eventually([&] {
        return rowsOf(svc) == Rows{{lib, {FolderState::Mounted, 4}}, {gone, {FolderState::Unavailable, 0}}};
    }));
    EXPECT_TRUE(svc.watchers().Watching(lib));
    ASSERT_TRUE(eventually([&] { return hooks.importCount() == 1; })) << "the import follows the indexing";
    EXPECT_EQ(hooks.imports[0], 1);
    Json::Value vols = get("/jvol");
    ASSERT_EQ(vols["volumes"].size(), 1u) << vols;
    EXPECT_EQ(vols["volumes"][0]["m"].asString(), lib);

    // Add: refused inside a listed folder and for a share; a prefix sibling is its own folder.
    EXPECT_EQ(svc.Add("smb://nas/music").verdict, AddCheck::NotLocal);
    AddCheck inside = svc.Add(lib + "/a/");
    EXPECT_EQ(inside.verdict, AddCheck::InsideListed);
    EXPECT_EQ(inside.parent, lib);
    writeFile(lib + "2/x.txt", "x");
    EXPECT_EQ(svc.Add(lib + "2/").verdict, AddCheck::Add);
    ASSERT_TRUE(eventually([&] { return rowsOf(svc)[lib + "2"].first == FolderState::Mounted; }));
    EXPECT_EQ(hooks.lastSaved(), (Strings{lib, gone, lib + "2"}));
    EXPECT_EQ(get("/jvol")["volumes"].size(), 2u);

    // Remove: unmounted, unwatched, no longer listed.
    svc.Remove(lib + "2");
    ASSERT_TRUE(eventually([&] { return rowsOf(svc).size() == 2; }));
    EXPECT_EQ(hooks.lastSaved(), (Strings{lib, gone}));
    vols = get("/jvol");
    ASSERT_EQ(vols["volumes"].size(), 1u) << vols;
    EXPECT_FALSE(svc.watchers().Watching(lib + "2"));

    // Stopped: the watches drop.
    svc.Stop();
    EXPECT_FALSE(svc.watchers().Watching(lib));
}

// While the server indexes, the tray says how far as the log does: files
// done of those counted.
TEST_F(FoldersE2E, TheIndexingProgressShowsDoneAndTotalFiles) {
    // Enough files that the indexing outlasts the first poll.
    std::string big = s->workDir() + "/big";
    for (int i = 0; i < 3000; ++i) writeFile(big + "/d" + std::to_string(i % 30) + "/f" + std::to_string(i) + ".txt", "x");
    ServiceHooks hooks;
    FolderServiceOptions o;
    o.progressMs = 10;
    CFolderService svc(studio, {{lib, ""}, {big, ""}}, hooks.Make(), o);
    svc.Start();
    ASSERT_TRUE(eventually([&] { return hooks.importCount() == 1; }));
    const int64_t total = svc.TotalFiles();
    EXPECT_EQ(total, 4 + 1 + 30 + 3000);  // lib as before; big, its folders and files
    std::lock_guard<std::mutex> l(hooks.m);
    std::vector<std::string> shown;
    for (size_t i = 0; i < hooks.trays.size(); ++i)
        if (hooks.trays[i] == 2) shown.push_back(hooks.trayTexts[i]);
    ASSERT_FALSE(shown.empty()) << "no progress while indexing";
    for (const std::string& text : shown) {
        int percent = -1;
        long long done = -1, of = -1;
        char rest[16] = "";
        ASSERT_EQ(std::sscanf(text.c_str(), "%d%%, %lld/%lld %15s", &percent, &done, &of, rest), 4) << text;
        EXPECT_EQ(of, total) << text;
        EXPECT_EQ(std::string(rest), "files") << text;
        EXPECT_EQ(percent, done * 100 / total) << text;
    }
}

// A removal the server cannot hear of still leaves the list (and
// config.json): queued when the service stops, sent to a server that has
// gone, or queued when the service ends (the application quits). The
// volume left served goes at the next mount all.
TEST_F(FoldersE2E, ARemovalTheServerCannotHearOfStillLeavesTheList) {
    std::string second = s->workDir() + "/second", third = s->workDir() + "/third";
    writeFile(second + "/s.txt", "s");
    writeFile(third + "/t.txt", "t");
    ServiceHooks hooks;
    FolderServiceOptions o;
    o.progressMs = 100;
    CFolderService svc(studio, {{lib, ""}, {second, ""}}, hooks.Make(), o);
    svc.Start();
    ASSERT_TRUE(eventually([&] { return hooks.importCount() == 1; }));
    auto served = [&] {
        Strings out;
        Json::Value vols = get("/jvol");
        for (const auto& v : vols["volumes"]) out.push_back(v["m"].asString());
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(served(), (Strings{lib, second}));

    // Queued behind an addition that waits on the server, when the service stops.
    studio.Lock();
    EXPECT_EQ(svc.Add(third).verdict, AddCheck::Add);
    svc.Remove(second);
    svc.Stop();
    studio.Unlock();
    ASSERT_TRUE(eventually([&] { return hooks.lastSaved() == Strings{lib, third}; })) << hooks.lastSaved().size();
    EXPECT_FALSE(svc.watchers().Watching(third)) << "no watch outlives the stop";
    svc.Start();
    ASSERT_TRUE(eventually([&] { return served() == Strings{lib, third}; })) << get("/jvol");

    // Sent to a server that has stopped.
    ASSERT_TRUE(eventually([&] { return hooks.importCount() >= 2; }));
    s->shutdown();
    svc.Remove(lib);
    ASSERT_TRUE(eventually([&] { return hooks.lastSaved() == Strings{third}; }));
    EXPECT_FALSE(svc.watchers().Watching(lib));
    svc.Stop();
    ASSERT_TRUE(s->start());
    StartupInfo st;
    ASSERT_TRUE(ReadStartupFile(s->tstPath(), &st));
    studio.UseStartupInfo(st);
    svc.Start();
    EXPECT_TRUE(eventually([&] { return served() == Strings{third}; })) << get("/jvol");
    EXPECT_EQ(rowsOf(svc).size(), 1u);
    svc.Stop();

    // Queued behind an addition that waits on the server, when the service ends.
    ServiceHooks ending;
    auto last = std::make_unique<CFolderService>(studio, std::vector<LibraryFolder>{{third, ""}}, ending.Make(), o);
    studio.Lock();
    EXPECT_EQ(last->Add(second).verdict, AddCheck::Add);
    last->Remove(third);
    std::thread quit([&] { last.reset(); });
    studio.Unlock();
    quit.join();
    EXPECT_EQ(ending.lastSaved(), Strings{second});
}

// A disk that comes and goes (a mount in a mount namespace of this test's
// own): its listed folder is mounted when it arrives, unmounted and shown
// unavailable when it goes. Root only.
TEST(FoldersDisk, AFolderOnADiskThatComesAndGoes) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    // Before any thread of the test exists: a namespace is per process.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
    ServerUnderTest s("fold_disk", "vxSessionTTL 86400\n");
    std::string disk = s.workDir() + "/disk", staging = s.workDir() + "/staging", music = disk + "/Music";
    fs::create_directories(disk);
    fs::create_directories(staging);
    ASSERT_EQ(::mount("tmpfs", staging.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    writeFile(staging + "/Music/song.txt", "s");
    ASSERT_TRUE(s.start());
    CServerStudio studio;
    StartupInfo st;
    ASSERT_TRUE(ReadStartupFile(s.tstPath(), &st));
    studio.UseStartupInfo(st);
    ServiceHooks hooks;
    CFolderService svc(studio, {{music, "SERIAL1"}}, hooks.Make());
    svc.Start();
    ASSERT_TRUE(eventually([&] { return rowsOf(svc)[music].first == FolderState::Unavailable; }));

    // Plugged in: the disk appears with its folder in place.
    ASSERT_EQ(::mount(staging.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_TRUE(eventually([&] { return rowsOf(svc)[music].first == FolderState::Mounted; }));
    auto served = [&] {
        std::string reply;
        studio.Request("/jvol", false, 0, "", &reply);
        Json::Value v;
        Json::Reader().parse(reply, v);
        Strings out;
        for (const auto& x : v["volumes"]) out.push_back(x["m"].asString());
        return out;
    };
    EXPECT_EQ(served(), Strings{music});
    EXPECT_TRUE(svc.watchers().Watching(music));

    // Pulled out.
    ASSERT_EQ(::umount2(disk.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    ASSERT_TRUE(eventually([&] { return rowsOf(svc)[music].first == FolderState::Unavailable; }));
    EXPECT_EQ(served(), Strings{});
    EXPECT_FALSE(svc.watchers().Watching(music));
    EXPECT_EQ(hooks.lastSaved(), Strings{music});
    s.shutdown();
    ::umount2(staging.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace ctl
