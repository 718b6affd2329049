// An import run against a server of the test's own: what is sent, and that a
// failed read changes nothing.
#include <gtest/gtest.h>

#include <map>

#include "playlist_import.h"

namespace ctl {
namespace {

// Records each write call in sent as a short command string, so tests compare exact sequences.
// Reads are served from volumes, lists and items, and a set fail flag makes a read return false
// after it has already filled its output.
struct FakeServer : PlaylistServer {
    std::vector<ServerVolume> volumes = {{"1", "/music"}};
    std::vector<ServerPlaylist> lists;
    std::map<std::string, std::vector<std::string>> items;  // id -> item ids
    bool failVolumes = false, failList = false, failItems = false;
    // Add returns -44 once a playlist would hold more items than this; the default is never
    // reached in these tests.
    int fullAfter = 1 << 30;  // items a playlist takes before -44
    std::vector<std::string> sent;
    // jrfi counts FileId calls; next numbers created playlists, so the first one made is .p10.
    int jrfi = 0, next = 10;

    bool Volumes(std::vector<ServerVolume>* out) override {
        *out = volumes;
        return !failVolumes;
    }
    bool List(const std::string& kind, std::vector<ServerPlaylist>* out) override {
        *out = lists;
        return !failList;
    }
    bool Items(const std::string& id, std::vector<std::string>* f) override {
        *f = items[id];
        return !failItems;
    }
    bool Create(const std::string& name, const std::string& kind, std::string* id) override {
        *id = ".p" + std::to_string(next++);
        sent.push_back("jpc " + name + " " + kind);
        return true;
    }
    int Add(const std::string& id, const std::string& f) override {
        // The item count of a comma-joined chunk, e.g. "a,b,c" has two commas and so three items.
        size_t n = std::count(f.begin(), f.end(), ',') + 1;
        // A chunk that would overfill the list is refused whole: nothing is added and nothing is
        // recorded in sent.
        if (items[id].size() + n > static_cast<size_t>(fullAfter)) return -44;
        for (size_t i = 0; i < n; ++i) items[id].push_back("x");
        sent.push_back("jpa " + id + " " + std::to_string(n));
        return 0;
    }
    bool Remove(const std::string& id, const std::string& f) override {
        sent.push_back("jpd " + id + " " + f);
        return true;
    }
    bool Delete(const std::string& id) override {
        sent.push_back("jpx " + id);
        return true;
    }
    bool FileId(const std::string& v, const std::string& rel, std::string* id) override {
        ++jrfi;
        // Any path containing "missing" counts as unindexed; other paths get the id ".f" + volume
        // + "x" + relative path.
        if (rel.find("missing") != std::string::npos) return false;
        *id = ".f" + v + "x" + rel;
        return true;
    }
};

std::vector<std::string> tracks(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("/music/t" + std::to_string(i) + ".mp3");
    return out;
}

// A log function that discards every message.
PlaylistImport::LogFn quiet() {
    return [](bool, const std::string&) {};
}

// 120 tracks plus three special ones. The path outside every volume is never looked up, missing is
// looked up and refused, and the repeated t0 takes its id from memory, so there are 121 lookups;
// 121 ids are added as chunks of 50, 50 and 21.
TEST(PlaylistImport, CreatesAndAddsInChunks) {
    FakeServer s;
    PlaylistImport run(s, quiet());
    std::vector<std::string> paths = tracks(120);
    paths.push_back("/elsewhere/x.mp3");     // outside every volume
    paths.push_back("/music/missing.mp3");   // not indexed
    paths.push_back("/music/t0.mp3");        // again: from memory
    ImportOutcome r = run.Sync("t", {{"Big", paths}}, true);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(s.sent, (std::vector<std::string>{"jpc Big t", "jpa .p10 50", "jpa .p10 50", "jpa .p10 21"}));
    EXPECT_EQ(s.jrfi, 121);
    EXPECT_EQ(r.added, 121);
}

TEST(PlaylistImport, FailedReadsChangeNothing) {
    // Each pass fails one of the three reads; Sync must report an incomplete run and send nothing,
    // even though the fake has filled the output it was given.
    for (int which = 0; which < 3; ++which) {
        FakeServer s;
        s.lists = {{".p1", "Kept", {}}, {".p2", "Other", {}}};
        s.items[".p1"] = {".f1x1.mp3"};
        s.failVolumes = which == 0;
        s.failList = which == 1;
        s.failItems = which == 2;
        PlaylistImport run(s, quiet());
        ImportOutcome r = run.Sync("t", {{"Kept", tracks(2)}}, true);
        EXPECT_FALSE(r.complete) << which;
        EXPECT_TRUE(s.sent.empty()) << which << ": " << (s.sent.empty() ? "" : s.sent[0]);
    }
}

TEST(PlaylistImport, InStepWithTheSource) {
    FakeServer s;
    s.lists = {{".p1", "Kept", {}}, {".p2", "Deleted in iTunes", {}}};
    // An item id is a file id plus an extension: ".f1xt0.mp3.mp3" maps to ".f1xt0.mp3", the id
    // FileId gives for t0.mp3 in volume 1, so t0 is kept, gone is removed and t1 is added.
    s.items[".p1"] = {".f1xt0.mp3.mp3", ".f1xgone.mp3.mp3"};
    PlaylistImport run(s, quiet());
    ImportOutcome r = run.Sync("t", {{"Kept", tracks(2)}}, true);
    // Expected order: the deletion first, then the removal, then the addition.
    EXPECT_EQ(s.sent, (std::vector<std::string>{"jpx .p2", "jpd .p1 .f1xgone.mp3", "jpa .p1 1"}));
    EXPECT_EQ(r.deleted, 1);
    EXPECT_EQ(r.removed, 1);

    // The same again: nothing to send (M3U lists are not created twice).
    FakeServer m;
    m.lists = {{".p5", "Road", {}}};
    m.items[".p5"] = {".f1xt0.mp3.mp3"};
    PlaylistImport again(m, quiet());
    // Two source lists named Road are handled once, and t0 is already on the server, so nothing is
    // sent.
    again.Sync("p", {{"Road", tracks(1)}, {"Road", tracks(1)}}, false);
    EXPECT_TRUE(m.sent.empty());
}

TEST(PlaylistImport, FullPlaylistStopsItsChunks) {
    FakeServer s;
    // The second chunk of 50 would take Big to 100, over 60, so it is refused. Big gets no further
    // chunks but Small is still made and filled, and the refused Add leaves no entry in sent.
    s.fullAfter = 60;
    PlaylistImport run(s, quiet());
    ImportOutcome r = run.Sync("t", {{"Big", tracks(120)}, {"Small", tracks(3)}}, true);
    EXPECT_TRUE(r.full);
    EXPECT_EQ(s.sent, (std::vector<std::string>{"jpc Big t", "jpa .p10 50", "jpc Small t", "jpa .p11 3"}));
}

TEST(PlaylistImport, ImportOffDeletesEveryPlaylistOfTheKind) {
    FakeServer s;
    s.lists = {{".p1", "a", {}}, {".p2", "b", {}}};
    PlaylistImport run(s, quiet());
    // Every server playlist of the kind is deleted, and the count of deletions is returned.
    EXPECT_EQ(run.DeleteAll("t").deleted, 2);
    EXPECT_EQ(s.sent, (std::vector<std::string>{"jpx .p1", "jpx .p2"}));
}

}  // namespace
}  // namespace ctl
