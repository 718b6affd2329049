// The pending change record: sequences of changes and what the end of the
// quiet period sends.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "pending_change.h"

namespace ctl {
namespace {

// A file system of the test's own: kinds by path, and files still written.
struct FakeDisk {
    // Paths absent from kinds probe as Missing.
    std::map<std::string, PathProbe::Kind> kinds;
    std::set<std::string> writing;
    // The lambdas capture this, so edits to kinds or writing made after probe() is called are
    // seen, and the FakeDisk must outlive the probe.
    PathProbe probe() {
        PathProbe p;
        p.kind = [this](const std::string& path) {
            auto it = kinds.find(path);
            return it == kinds.end() ? PathProbe::Kind::Missing : it->second;
        };
        p.beingWritten = [this](const std::string& path) { return writing.count(path) != 0; };
        return p;
    }
};

constexpr auto kFile = PathProbe::Kind::File;
constexpr auto kFolder = PathProbe::Kind::Folder;

// Actions are numbered 1 added, 2 deleted, 3 modified, 4 renamed from and 5 renamed to; two
// separate changes send their common folder, the two halves of a rename send only the new name,
// and an unknown action such as 9 leaves nothing to send.
TEST(PendingChange, SequencesAndTheirTarget) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, std::string>> changes;
        std::string sent;  // "" when nothing is sent
    } cases[] = {
        {"one file created", {{1, "/v/a/x.mp3"}, {3, "/v/a/x.mp3"}}, "/v/a/x.mp3"},
        {"two files copied in: both, not the last", {{1, "/v/a/x.mp3"}, {1, "/v/a/y.mp3"}}, "/v/a"},
        {"two folders apart", {{1, "/v/a/x.mp3"}, {3, "/v/b/c/y.mp3"}}, "/v"},
        {"a rename: the new name only", {{4, "/v/a/old.mp3"}, {5, "/v/a/new.mp3"}}, "/v/a/new.mp3"},
        {"moved between folders", {{4, "/v/a/x.mp3"}, {5, "/v/b/x.mp3"}}, "/v/b/x.mp3"},
        {"a move out beside a write keeps both", {{3, "/v/a/y.mp3"}, {4, "/v/a/x.mp3"}}, "/v/a"},
        {"a deleted file", {{2, "/v/a/x.mp3"}}, "/v/a/x.mp3"},
        {"a new folder and files in it", {{1, "/v/n"}, {1, "/v/n/x.mp3"}, {3, "/v/n/x.mp3"}}, "/v/n"},
        {"removed then added again", {{2, "/v/a/x.mp3"}, {1, "/v/a/x.mp3"}}, "/v/a/x.mp3"},
        {"unknown actions are ignored", {{9, "/v/a/x.mp3"}}, ""},
    };
    for (const Case& c : cases) {
        FakeDisk disk;
        disk.kinds = {{"/v", kFolder}, {"/v/a", kFolder}, {"/v/b", kFolder}, {"/v/n", kFolder},
                      {"/v/a/x.mp3", kFile}, {"/v/a/y.mp3", kFile}, {"/v/a/new.mp3", kFile},
                      {"/v/b/x.mp3", kFile}, {"/v/b/c/y.mp3", kFile}, {"/v/n/x.mp3", kFile}};
        // Only this case removes the file from the disk, so a deletion is sent even though its
        // path probes as Missing.
        if (std::string(c.what) == "a deleted file") disk.kinds.erase("/v/a/x.mp3");
        PendingChange p;
        for (const auto& [action, path] : c.changes) p.Record(action, path);
        auto sent = p.QuietPeriodEnded(disk.probe());
        EXPECT_EQ(sent.value_or(""), c.sent) << c.what;
        if (sent) {
            // Once a target is sent, the record is closed.
            EXPECT_FALSE(p.open()) << c.what;
        }
    }
}

// A path still being written holds the request back and keeps the record open, even after the
// target has widened to its folder; the send comes only after the writer is gone and a new change
// has arrived, and it comes only once.
TEST(PendingChange, StillWrittenWaitsForTheNextChange) {
    FakeDisk disk;
    disk.kinds = {{"/v/a", kFolder}, {"/v/a/big.mkv", kFile}, {"/v/a/small.mp3", kFile}};
    disk.writing = {"/v/a/big.mkv"};
    PendingChange p;
    p.Record(kChangeAdded, "/v/a/big.mkv");
    EXPECT_FALSE(p.QuietPeriodEnded(disk.probe()));
    EXPECT_TRUE(p.open()) << "the record stays";

    // A second file beside it: the folder is the target, and the file still
    // written inside it holds the request back too.
    p.Record(kChangeAdded, "/v/a/small.mp3");
    EXPECT_FALSE(p.QuietPeriodEnded(disk.probe()));

    disk.writing.clear();
    p.Record(kChangeModified, "/v/a/big.mkv");  // its close
    EXPECT_EQ(p.QuietPeriodEnded(disk.probe()).value_or(""), "/v/a");
    EXPECT_FALSE(p.QuietPeriodEnded(disk.probe())) << "sent once";
}

// Each name is padded with dashes to twelve characters, and an unknown action such as 0 reads as
// BAD DATA.
TEST(PendingChange, ActionNames) {
    EXPECT_STREQ(ChangeActionName(1), "Added-------");
    EXPECT_STREQ(ChangeActionName(2), "Deleted-----");
    EXPECT_STREQ(ChangeActionName(3), "Modified----");
    EXPECT_STREQ(ChangeActionName(4), "Renamed From");
    EXPECT_STREQ(ChangeActionName(5), "Renamed To--");
    EXPECT_STREQ(ChangeActionName(0), "BAD DATA----");
}

}  // namespace
}  // namespace ctl
