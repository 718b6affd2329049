// The library folders inside the real Brenla (--headless, LAN-only, the
// built BrenlaStreamer): mount all after the start, the watches' re-index
// requests, and the M3U import once the indexing is over, checked over
// HTTP with the server's token and in the application's log.
#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <sstream>

#include "brenla_app.h"
#include "mount_point_info.h"
#include "server_harness.h"

namespace {

class Library {
public:
    explicit Library(App& app) : app_(app) {}
    void Connect(const std::string& notToken = "") { tst_ = app_.waitAnswer(notToken); }
    Json::Value Get(const std::string& path) {
        HttpReply r = httpRequest(tst_.port, "GET", path, "X-Brenla-Token: " + tst_.token + "\r\n");
        if (r.status != 200) ADD_FAILURE() << path << ": " << r.status << " " << r.body;
        Json::Value v;
        Json::Reader().parse(r.body, v);
        return v;
    }
    // Folder -> volume number.
    std::map<std::string, std::string> Volumes() {
        std::map<std::string, std::string> out;
        Json::Value reply = Get("/jvol");
        for (const auto& v : reply["volumes"]) out[v["m"].asString()] = std::to_string(v["v"].asInt());
        return out;
    }
    std::string FileId(const std::string& volume, const std::string& relative) {
        Json::Value r = Get("/jrfi?v=" + volume + "&f=" + ctl::MountQueryValue(relative));
        return r["s"].asInt() == 0 ? r["f"].asString() : "";
    }
    // Playlists of a kind: name -> item count, one entry per playlist.
    std::multimap<std::string, int> Playlists(const std::string& kind) {
        std::multimap<std::string, int> out;
        Json::Value reply = Get("/jpq?k=" + kind);
        for (const auto& p : reply["l"])
            out.emplace(p["n"].asString(), static_cast<int>(Get("/jpg?i=" + p["i"].asString() + "&d=1")["l"].size()));
        return out;
    }
    const Tst& tst() const { return tst_; }

private:
    App& app_;
    Tst tst_;
};

// An iTunes library file whose one playlist "Road" holds `tracks` (paths).
// A LAN-only config.json listing `folders`; the caller adds its own settings
// to `config` before.
void writeLibraryConfig(App& app, Json::Value config, const std::vector<std::string>& folders) {
    config["makeComputerLocallyDiscoverable"] = true;
    for (const std::string& f : folders) {
        Json::Value e;
        e["info"] = f;
        e["duid"] = "";
        config["dir"].append(e);
    }
    writeFile(app.home() + "/Brenla/config.json", Json::StyledWriter().write(config));
}

void writeITunesLibrary(const std::string& file, const std::vector<std::string>& tracks) {
    std::string dict, items;
    for (size_t i = 0; i < tracks.size(); ++i) {
        std::string id = std::to_string(i + 1), location = "file://localhost";
        for (char c : tracks[i]) location += c == ' ' ? std::string("%20") : std::string(1, c);
        dict += "<key>" + id + "</key><dict><key>Track ID</key><integer>" + id +
                "</integer><key>Location</key><string>" + location + "</string></dict>\n";
        items += "<dict><key>Track ID</key><integer>" + id + "</integer></dict>";
    }
    writeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Tracks</key><dict>\n" +
                        dict + "</dict><key>Playlists</key><array>\n<dict><key>Name</key><string>Road</string>" +
                        "<key>Playlist Items</key><array>" + items + "</array></dict>\n</array></dict></plist>\n");
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(FoldersApp, MountAllWatchAndImportThroughTheProgram) {
    App app("fapp");
    std::string lib = app.dir() + "/lib", missing = app.dir() + "/gone", extra = app.dir() + "/extra",
                lists = app.dir() + "/lists";
    copyFixtureFolders(lib, {"music"});
    writeFile(extra + "/x.txt", "x");
    std::string itunes = app.dir() + "/iTunes", rain = lib + "/music/loose/Rain on Glass.ogg",
                morning = lib + "/music/Harbour Songs/01 Morning Light.mp3";
    writeITunesLibrary(itunes + "/iTunes Music Library.xml", {rain, morning});
    writeFile(lists + "/mix.m3u8", "#EXTM3U\n#AGNAME:Mix\n" + lib + "/music/loose/Rain on Glass.ogg\n" +
                                       "../lib/music/Harbour Songs/01 Morning Light.mp3\n");
    Json::Value config;
    config["autoSyncZiveriPlaylist"] = true;
    config["galaxypath"] = lists;
    config["autoSynciTunesPlaylist"] = true;
    config["itunespath"] = itunes;
    config["watchRewalkSeconds"] = 300;
    writeLibraryConfig(app, config, {lib, missing});

    app.start();
    Library server(app);
    server.Connect();
    ASSERT_TRUE(app.waitLog("mount all folders over.")) << app.log();
    EXPECT_TRUE(app.waitLog("Folder [" + missing + "] does not exist: shown as unavailable.")) << app.log();
    EXPECT_EQ(server.Volumes().size(), 1u);
    ASSERT_TRUE(server.Volumes().count(lib)) << server.Get("/jvol");

    // The import follows the end of the indexing.
    ASSERT_TRUE(app.waitLog("******************Ziveri Playlist Sync Over", 120s)) << app.log();
    std::string log = app.log();
    EXPECT_LT(log.find("Indexing is over: the playlists are imported."), log.find("Playlist import begins."));
    EXPECT_EQ(server.Playlists("p"), (std::multimap<std::string, int>{{"Mix", 2}}));
    EXPECT_EQ(server.Playlists("t"), (std::multimap<std::string, int>{{"Road", 2}}));
    // The indexing reads the files and changes none: the watches saw nothing.
    EXPECT_EQ(count(log, "Modified---- \t " + lib), 0u) << log;

    // A volume the list does not hold is unmounted at the next start; the
    // import runs again and adds nothing twice.
    ASSERT_EQ(server.Get("/jmnt?m=" + ctl::MountQueryValue(extra) + "&vname=extra&vtype=folder")["s"].asInt(), 0);
    ASSERT_EQ(server.Volumes().size(), 2u);
    EXPECT_EQ(app.ctl({"stop"}).first, 0);
    ASSERT_TRUE(app.waitLog("Delete all files system watcher.")) << app.log();
    std::string first = server.tst().token;
    EXPECT_EQ(app.ctl({"start"}).first, 0);
    server.Connect(first);
    EXPECT_TRUE(app.waitFor([&] { return count(app.log(), "******************Ziveri Playlist Sync Over") == 2; }, 120s))
        << app.log();
    EXPECT_EQ(server.Volumes(), (std::map<std::string, std::string>{{lib, server.Volumes()[lib]}}));
    EXPECT_EQ(server.Playlists("p"), (std::multimap<std::string, int>{{"Mix", 2}}));
    EXPECT_EQ(server.Playlists("t"), (std::multimap<std::string, int>{{"Road", 2}}));
    std::string v = server.Volumes()[lib];
    auto jixes = [&] { return count(app.log(), "Re-index ["); };
    size_t before = jixes();

    // A file in a new sub-folder, still open for writing past the quiet
    // period: nothing is sent until it is closed.
    std::filesystem::create_directories(lib + "/new/deep");
    {
        std::ofstream f(lib + "/new/deep/song.txt");
        f << "first part";
        f.flush();
        ASSERT_TRUE(app.waitLog("Added------- \t " + lib + "/new/deep/song.txt")) << app.log();
        std::this_thread::sleep_for(6500ms);  // past the 5 s quiet period
        EXPECT_EQ(jixes(), before) << "a file being written waits";
        f << " and the rest";
    }
    ASSERT_TRUE(app.waitFor([&] { return !server.FileId(v, "new/deep/song.txt").empty(); }, 60s)) << app.log();
    EXPECT_EQ(jixes(), before + 1);
    EXPECT_EQ(count(app.log(), "Re-index [" + lib + "/new]"), 1u);

    // Renamed: under the new name only, after one more.
    std::filesystem::rename(lib + "/new/deep/song.txt", lib + "/new/deep/renamed.txt");
    ASSERT_TRUE(app.waitFor([&] { return !server.FileId(v, "new/deep/renamed.txt").empty(); }, 60s)) << app.log();
    EXPECT_TRUE(app.waitFor([&] { return server.FileId(v, "new/deep/song.txt").empty(); }));
    EXPECT_EQ(jixes(), before + 2);

    // Deleted.
    std::filesystem::remove(lib + "/new/deep/renamed.txt");
    ASSERT_TRUE(app.waitFor([&] { return server.FileId(v, "new/deep/renamed.txt").empty(); }, 60s)) << app.log();
    EXPECT_TRUE(app.waitFor([&] { return jixes() == before + 3; }));

    // The server's own files (.tdb) and hidden names are no change: the
    // marker after them is sent alone.
    writeFile(lib + "/.tdb/own.tmp", "x");
    writeFile(lib + "/music/.hidden.txt", "x");
    writeFile(lib + "/new/marker.txt", "m");
    ASSERT_TRUE(app.waitFor([&] { return jixes() == before + 4; }, 60s)) << app.log();
    EXPECT_EQ(count(app.log(), "Re-index [" + lib + "/new/marker.txt]"), 1u) << app.log();
    EXPECT_TRUE(app.waitFor([&] { return !server.FileId(v, "new/marker.txt").empty(); }));
    EXPECT_EQ(count(app.log(), "Re-index [" + lib + "/.tdb"), 0u);

    // The iTunes library changes (watched since the import, again after the
    // restart): its playlists are imported again without a new indexing.
    writeITunesLibrary(itunes + "/iTunes Music Library.xml", {morning});
    EXPECT_TRUE(app.waitFor([&] { return count(app.log(), "******************iTunes Playlist Sync Over") == 3; }, 60s))
        << app.log();
    EXPECT_EQ(server.Playlists("t"), (std::multimap<std::string, int>{{"Road", 1}}));
}

// A playlist longer than the server keeps (its list of ids past 8099
// characters: -44): the import fills it as far as whole chunks go and says
// so once, in the log and as the notice.
TEST(FoldersApp, APlaylistTheServerCannotHoldIsReported) {
    App app("fapp_full");
    std::string lib = app.dir() + "/lib", lists = app.dir() + "/lists";
    // About eight characters an id (".f1x4b0,"): 1200 are far past the limit.
    const int files = 1200;
    std::string m3u = "#EXTM3U\n#AGNAME:Long\n";
    for (int i = 0; i < files; ++i) {
        std::string name = "t" + std::to_string(10000 + i) + ".txt";
        writeFile(lib + "/" + name, "x");
        m3u += "../lib/" + name + "\n";
    }
    writeFile(lists + "/long.m3u8", m3u);
    Json::Value config;
    config["autoSyncZiveriPlaylist"] = true;
    config["galaxypath"] = lists;
    writeLibraryConfig(app, config, {lib});

    app.start();
    Library server(app);
    server.Connect();
    ASSERT_TRUE(app.waitLog("******************Ziveri Playlist Sync Over", 240s)) << app.log();
    std::string log = app.log();
    EXPECT_EQ(count(log, "[Error]Playlist Long is full: One or more playlists exceed the maximum length."), 1u) << log;
    EXPECT_EQ(count(log, "[Error]One or more playlists exceed the maximum length."), 1u) << log;
    std::multimap<std::string, int> made = server.Playlists("p");
    ASSERT_EQ(made.size(), 1u);
    int kept = made.begin()->second;
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, files);
    EXPECT_EQ(kept % 50, 0) << "a refused chunk is left out whole";
}

// The sanitizer runtime this program runs with ("" without one): in the
// sanitized build it must come first in LD_PRELOAD, before what the test
// preloads, or the program refuses to start.
std::string sanitizerRuntime() {
    std::istringstream maps(readFile("/proc/self/maps"));
    for (std::string line; std::getline(maps, line);) {
        size_t at = line.find('/');
        if (at != std::string::npos && line.find("/libasan.so", at) != std::string::npos) return line.substr(at);
    }
    return "";
}

// The watch table fills up while the second folder is watched (the stand-in
// preloaded into Brenla lets two watches be held below libs/): that folder
// is re-walked instead, said once, and a file made in it still reaches the
// server; the first folder keeps its watch.
TEST(FoldersApp, AFullWatchTableMakesTheFolderReWalked) {
    App app("fapp_enospc");
    std::string libs = app.dir() + "/libs", a = libs + "/a", b = libs + "/b";
    writeFile(a + "/one.txt", "1");
    writeFile(b + "/x/two.txt", "2");
    writeFile(b + "/y/three.txt", "3");
    Json::Value config;
    config["watchRewalkSeconds"] = 1;
    writeLibraryConfig(app, config, {a, b});
    std::string preload = INOTIFY_FULL_LIBRARY;
    if (std::string runtime = sanitizerRuntime(); !runtime.empty()) preload = runtime + ":" + preload;
    // a (one folder) then b: a's watch and b's top fit, b/x does not.
    app.start({"--headless"}, {"LD_PRELOAD=" + preload, "BRENLA_INOTIFY_UNDER=" + libs, "BRENLA_INOTIFY_WATCHES=2"});
    Library server(app);
    server.Connect();
    ASSERT_TRUE(app.waitLog("mount all folders over.")) << app.log();
    std::string limit = readFile("/proc/sys/fs/inotify/max_user_watches");
    limit.erase(limit.find_last_not_of("\n") + 1);
    const std::string cause = "Cannot watch folder changes (";
    EXPECT_EQ(count(app.log(), "[Error]Cannot watch folder changes (No space left on device, "
                               "fs.inotify.max_user_watches = " + limit + "): [" + b +
                                   "] is re-indexed every 1 s instead."),
              1u)
        << app.log();
    ASSERT_TRUE(app.waitFor([&] { return server.Volumes().size() == 2; })) << server.Get("/jvol");
    std::string va = server.Volumes()[a], vb = server.Volumes()[b];

    // Nothing tells of a new file in b: the walk of its top finds it.
    writeFile(b + "/x/new.txt", "n");
    ASSERT_TRUE(app.waitFor([&] { return !server.FileId(vb, "x/new.txt").empty(); }, 60s)) << app.log();
    EXPECT_TRUE(app.waitLog("Re-index [" + b + "]")) << app.log();
    // a is watched as before.
    writeFile(a + "/new.txt", "n");
    ASSERT_TRUE(app.waitFor([&] { return !server.FileId(va, "new.txt").empty(); }, 60s)) << app.log();
    std::string log = app.log();
    EXPECT_EQ(count(log, "Added------- \t " + a + "/new.txt"), 1u) << log;
    EXPECT_EQ(count(log, "Added------- \t " + b), 0u) << log;
    // Said once, though b has been walked again and again.
    EXPECT_GE(count(log, "Re-index [" + b + "]"), 1u);
    EXPECT_EQ(count(log, cause), 1u) << log;
}

}  // namespace
