// The folder watcher on real inotify with the test's clock: changes on disk,
// what is sent when the quiet period ends, and what happens when inotify
// refuses.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include <json/value.h>

#include "file_lease.h"
#include "scratch.h"
#include "watch_engine.h"
#include "watcher_set.h"

namespace ctl {
namespace {

namespace fs = std::filesystem;

// The engine logs through a callback that prefixes E for errors and N otherwise, and it reads the
// time in milliseconds from now, so a quiet period ends only when the test moves now forward.
struct Harness {
    int64_t now = 1000;
    std::vector<std::string> lines;
    FolderWatchEngine engine;
    // By default the real inotify calls and default options are used; tests pass their own calls
    // to make inotify refuse or to feed it events.
    explicit Harness(os::Inotify& calls = os::systemInotify(), WatchOptions o = {})
        : engine([this](bool error, const std::string& l) { lines.push_back((error ? "E " : "N ") + l); }, o, calls,
                 [this] { return now; }) {}

    // Reads inotify until the folder's record holds `path`'s change or
    // `pred` holds (the events are written by the kernel: poll, no sleep).
    bool pumpUntil(const std::function<bool()>& pred) {
        // A wall-clock cap of ten seconds makes a missed event fail the test instead of hanging
        // it.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            engine.Pump();
            if (pred()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Moves the test clock forward and returns what Tick sends: the paths whose quiet period has
    // ended.
    std::vector<std::string> after(int64_t ms) {
        now += ms;
        return engine.Tick();
    }
    bool logged(const std::string& part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
};

using Paths = std::vector<std::string>;

// True when the folder's record is open and the path is its target or one of its added paths;
// Pending gives null when there is no record.
bool pendingHolds(const FolderWatchEngine& e, const std::string& top, const std::string& path) {
    const PendingChange* p = e.Pending(top);
    return p && p->open() && (p->target() == path || p->added().count(path));
}

TEST(WatchEngine, CreatedFileIsSentAfterTheQuietPeriodOnly) {
    std::string top = scratchFolder();
    Harness h;
    h.engine.Add(top);
    spill(top + "/song.mp3", "abc");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/song.mp3"); }));
    // The quiet period is 5000 ms by default: 4999 ms after the change nothing is sent, and one
    // more millisecond sends the file.
    EXPECT_EQ(h.after(4999), Paths{});
    EXPECT_EQ(h.after(1), Paths{top + "/song.mp3"});
    EXPECT_EQ(h.after(10000), Paths{}) << "once";
    EXPECT_TRUE(h.logged("Added-------"));
    EXPECT_TRUE(h.logged("Create a file system watcher[dir=" + top + "]"));
}

TEST(WatchEngine, AChangeRestartsTheQuietPeriod) {
    std::string top = scratchFolder();
    Harness h;
    h.engine.Add(top);
    spill(top + "/a.mp3", "1");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/a.mp3"); }));
    // The second file arrives 4000 ms into the quiet period; since the next 4999 ms send nothing,
    // the period counts from the latest change, not from the first.
    h.now += 4000;
    spill(top + "/b.mp3", "2");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/b.mp3"); }));
    EXPECT_EQ(h.after(4999), Paths{});
    // Both copies, not the last alone: the folder holding them.
    EXPECT_EQ(h.after(1), Paths{top});
}

TEST(WatchEngine, RenameIsSentUnderTheNewNameOnly) {
    std::string top = scratchFolder();
    spill(top + "/old.mp3", "x");
    Harness h;
    h.engine.Add(top);
    // The rename happens after Add, so both halves arrive through inotify.
    fs::rename(top + "/old.mp3", top + "/new.mp3");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/new.mp3"); }));
    EXPECT_EQ(h.after(5000), Paths{top + "/new.mp3"});
    EXPECT_TRUE(h.logged("Renamed From \t " + top + "/old.mp3"));
    EXPECT_TRUE(h.logged("Renamed To-- \t " + top + "/new.mp3"));
}

TEST(WatchEngine, MovedOutIsARemovalAndStillSent) {
    std::string base = scratchFolder();
    std::string top = base + "/lib", away = base + "/away";
    fs::create_directories(top);
    fs::create_directories(away);
    spill(top + "/x.mp3", "x");
    Harness h;
    h.engine.Add(top);
    // The file leaves for a folder the engine does not watch, so only the first half of the move
    // is seen.
    fs::rename(top + "/x.mp3", away + "/x.mp3");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/x.mp3"); }));
    EXPECT_EQ(h.after(5000), Paths{top + "/x.mp3"});
    EXPECT_TRUE(h.logged("Deleted----- \t " + top + "/x.mp3"));
}

TEST(WatchEngine, NewSubFolderIsWatchedAndScanned) {
    std::string top = scratchFolder();
    Harness h;
    h.engine.Add(top);
    size_t before = h.engine.WatchCount();
    // Made with its contents before the watcher hears of it: the scan finds them.
    fs::create_directories(top + "/new/deeper");
    spill(top + "/new/deeper/early.mp3", "e");
    // Two more watches are expected: one for new and one for new/deeper.
    ASSERT_TRUE(h.pumpUntil([&] { return h.engine.WatchCount() == before + 2; }));
    EXPECT_TRUE(pendingHolds(h.engine, top, top + "/new/deeper/early.mp3"));
    // early.mp3 was written before new/deeper had a watch, so only the scan of the new folder
    // finds it; the target is new, the folder that holds all the changes.
    EXPECT_EQ(h.after(5000), Paths{top + "/new"});

    // Later changes deep inside are seen through the new watches.
    spill(top + "/new/deeper/late.mp3", "l");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/new/deeper/late.mp3"); }));
    fs::remove(top + "/new/deeper/late.mp3");
    ASSERT_TRUE(h.pumpUntil([&] { return h.logged("Deleted----- \t " + top + "/new/deeper/late.mp3"); }));
    // A file added and then removed within one quiet period is still sent by its own path.
    EXPECT_EQ(h.after(5000), Paths{top + "/new/deeper/late.mp3"});
}

TEST(WatchEngine, RenamedFolderKeepsItsWatchesUnderTheNewName) {
    std::string top = scratchFolder();
    fs::create_directories(top + "/a/b");
    Harness h;
    h.engine.Add(top);
    fs::rename(top + "/a", top + "/z");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/z"); }));
    // The rename's own send is not checked; this call only closes the record so that the next
    // change starts a fresh one.
    h.after(5000);
    spill(top + "/z/b/in.mp3", "i");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/z/b/in.mp3"); }));
    // The file is reported under z, so the watch on b now maps to the new path.
    EXPECT_EQ(h.after(5000), Paths{top + "/z/b/in.mp3"});
}

TEST(WatchEngine, ServerFilesDotNamesAndLinkedFoldersAreNotWatched) {
    std::string base = scratchFolder();
    std::string top = base + "/lib", outside = base + "/outside";
    fs::create_directories(top + "/.tdb/aa");
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, top + "/link");
    Harness h;
    h.engine.Add(top);
    // .tdb starts with a dot and link is a symbolic link to a folder, so neither gets a watch.
    EXPECT_EQ(h.engine.WatchCount(), 1u) << "the folder alone: not .tdb, not the link";
    spill(top + "/.tdb/aa/tn.jpg", "t");   // the indexer's own writes
    spill(top + "/.partial.mp3", "p");     // a hidden temporary
    spill(outside + "/elsewhere.mp3", "o");
    // A marker written last: when it is seen, the others would have been too.
    spill(top + "/marker.mp3", "m");
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, top + "/marker.mp3"); }));
    EXPECT_EQ(h.engine.Pending(top)->target(), top + "/marker.mp3");
    // The target and the added set hold the marker alone: the .tdb write, the dot-named file and
    // the file outside left no trace.
    EXPECT_EQ(h.engine.Pending(top)->added(), std::set<std::string>{top + "/marker.mp3"});
}

TEST(WatchEngine, FileOpenForWritingWaits) {
    std::string top = scratchFolder();
    Harness h;
    h.engine.Add(top);
    std::string path = top + "/copying.mkv";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "data", 4), 4);
    ASSERT_TRUE(h.pumpUntil([&] { return pendingHolds(h.engine, top, path); }));
    // os::checkWriters is the lease-based check for open writers; where it is refused the wait
    // below cannot be shown, so the test is skipped.
    if (os::checkWriters(path) == os::LeaseCheck::Refused) {
        ::close(fd);
        GTEST_SKIP() << "this file system grants no leases";
    }
    EXPECT_EQ(h.after(60000), Paths{}) << "still written";
    ::close(fd);  // IN_CLOSE_WRITE: a change, and a new quiet period
    // A deadline later than now shows that the close event has been taken in and a new quiet
    // period has begun.
    ASSERT_TRUE(h.pumpUntil([&] { return h.engine.NextDeadline() > h.now; }));
    EXPECT_EQ(h.after(5000), Paths{path});
}

// inotify that refuses: init with EMFILE, or every watch after the first n with ENOSPC.
struct RefusingInotify : os::Inotify {
    // When set, initError is returned negated from init, the same negative-errno form used for
    // ENOSPC below.
    int initError = 0;
    // Each addWatch spends one allowance; once the allowance is gone, every further watch fails
    // with ENOSPC.
    int watchesAllowed = 1 << 30;
    int init() override { return initError ? -initError : os::Inotify::init(); }
    int addWatch(int fd, const std::string& path, uint32_t mask) override {
        if (watchesAllowed-- <= 0) return -ENOSPC;
        return os::Inotify::addWatch(fd, path, mask);
    }
};

// Three folders need three watches but only two are allowed, so the third fails; the engine then
// holds no watch on the folder and re-indexes the whole of it every rewalkSeconds.
TEST(WatchEngine, FullWatchTableFallsBackToRewalks) {
    std::string top = scratchFolder();
    fs::create_directories(top + "/a");
    fs::create_directories(top + "/b");
    RefusingInotify calls;
    calls.watchesAllowed = 2;
    WatchOptions o;
    o.rewalkSeconds = 300;
    Harness h(calls, o);
    h.engine.Add(top);
    EXPECT_TRUE(h.engine.Rewalking(top));
    EXPECT_EQ(h.engine.WatchCount(), 0u) << "no half-watched folder";
    EXPECT_TRUE(h.logged("E Cannot watch folder changes (No space left on device, fs.inotify.max_user_watches = "))
        << h.lines.back();
    EXPECT_TRUE(h.logged("[" + top + "] is re-indexed every 300 s"));
    // Re-walks run on the test clock: the first comes after 300 s and the next 300 s later.
    EXPECT_EQ(h.after(299999), Paths{});
    EXPECT_EQ(h.after(1), Paths{top});
    EXPECT_EQ(h.after(300000), Paths{top});

    // Room again for a new folder only: the first keeps its re-walks.
    std::string other = scratchFolder() + "_other";
    fs::create_directories(other);
    calls.watchesAllowed = 100;
    h.engine.Add(other);
    EXPECT_FALSE(h.engine.Rewalking(other));
    fs::remove_all(other);
}

TEST(WatchEngine, NewSubFolderBeyondTheLimitFallsBackToo) {
    std::string top = scratchFolder();
    RefusingInotify calls;
    // One watch is allowed: enough for the folder itself, so it starts watched, but not for a new
    // subfolder.
    calls.watchesAllowed = 1;
    Harness h(calls);
    h.engine.Add(top);
    EXPECT_FALSE(h.engine.Rewalking(top));
    fs::create_directories(top + "/new");
    ASSERT_TRUE(h.pumpUntil([&] { return h.engine.Rewalking(top); }));
    // The change that was seen is still sent, and the re-walks follow.
    EXPECT_EQ(h.after(5000), Paths{top + "/new"});
    // A re-walk of the whole folder follows within the next 300 s.
    EXPECT_EQ(h.after(300000), Paths{top});
}

TEST(WatchEngine, NoInstanceFallsBackToRewalks) {
    std::string top = scratchFolder();
    RefusingInotify calls;
    // init fails with EMFILE, so the folder is re-walked and fd() reports -1.
    calls.initError = EMFILE;
    Harness h(calls);
    h.engine.Add(top);
    EXPECT_TRUE(h.engine.Rewalking(top));
    EXPECT_TRUE(h.logged("E Cannot watch folder changes (Too many open files, fs.inotify.max_user_instances = "));
    EXPECT_EQ(h.engine.fd(), -1);
}

TEST(WatchEngine, UnwatchableFolderIsReWalkedLogged) {
    // The folder does not exist, so its watch fails with ENOENT and it falls back to re-walks with
    // a logged error.
    std::string top = scratchFolder() + "/missing";
    Harness h;
    h.engine.Add(top);
    EXPECT_TRUE(h.engine.Rewalking(top));
    EXPECT_TRUE(h.logged("E Cannot watch folder changes (No such file or directory): [" + top + "]"));
}

// inotify fed by the test through a pipe: events the kernel would rarely give.
struct ScriptedInotify : os::Inotify {
    int writeEnd = -1;
    // The read end of a non-blocking pipe stands in for the inotify descriptor, and the test
    // writes events into the other end.
    int init() override {
        int p[2];
        if (::pipe2(p, O_NONBLOCK | O_CLOEXEC) != 0) return -errno;
        writeEnd = p[1];
        return p[0];
    }
    // Watch descriptors are handed out as 1, 2, 3 and so on, so the first folder added gets 1, the
    // value the tests pass to send.
    int addWatch(int, const std::string&, uint32_t) override { return ++next; }
    int removeWatch(int, int) override { return 0; }
    void send(int wd, uint32_t mask, uint32_t cookie, const std::string& name) {
        std::string rec(sizeof(inotify_event), '\0');
        inotify_event e{};
        e.wd = wd;
        e.mask = mask;
        e.cookie = cookie;
        // The name is padded with NULs to a multiple of 16 that leaves at least one NUL: a 5-byte
        // name takes 16 bytes and a 16-byte name takes 32; an empty name takes none.
        e.len = name.empty() ? 0 : static_cast<uint32_t>((name.size() + 16) / 16 * 16);
        std::memcpy(rec.data(), &e, sizeof e);
        rec += name;
        rec.resize(sizeof e + e.len, '\0');
        ASSERT_EQ(::write(writeEnd, rec.data(), rec.size()), static_cast<ssize_t>(rec.size()));
    }
    ~ScriptedInotify() override {
        if (writeEnd >= 0) ::close(writeEnd);
    }
    int next = 0;
};

TEST(WatchEngine, EventsToActions) {
    std::string top = scratchFolder();
    struct Case {
        uint32_t mask;
        int action;
    } cases[] = {
        {IN_CREATE, kChangeAdded},         {IN_DELETE, kChangeRemoved},     {IN_MODIFY, kChangeModified},
        {IN_ATTRIB, kChangeModified},      {IN_CLOSE_WRITE, kChangeModified}, {IN_MOVED_TO, kChangeAdded},
        {IN_MOVED_FROM, kChangeRemoved},  // unpaired: moved out
    };
    // A fresh pipe and engine for each case give each record exactly one event, so action()
    // reflects that mask alone.
    for (const Case& c : cases) {
        ScriptedInotify calls;
        Harness h(calls);
        h.engine.Add(top);
        calls.send(1, c.mask, 0, "f.mp3");
        h.engine.Pump();
        ASSERT_NE(h.engine.Pending(top), nullptr);
        EXPECT_EQ(h.engine.Pending(top)->action(), c.action) << std::hex << c.mask;
    }
}

// A moved-from and a moved-to with the same cookie make one rename whose target is the new name;
// with different cookies they stay a removal and an addition, and the target widens to the folder.
TEST(WatchEngine, MovesPairedByCookie) {
    std::string top = scratchFolder();
    ScriptedInotify calls;
    Harness h(calls);
    h.engine.Add(top);
    calls.send(1, IN_MOVED_FROM, 7, "a.mp3");
    calls.send(1, IN_MOVED_TO, 7, "b.mp3");
    h.engine.Pump();
    EXPECT_EQ(h.engine.Pending(top)->target(), top + "/b.mp3");
    EXPECT_EQ(h.engine.Pending(top)->action(), kChangeRenamedTo);

    ScriptedInotify other;
    Harness g(other);
    g.engine.Add(top);
    other.send(1, IN_MOVED_FROM, 7, "a.mp3");
    other.send(1, IN_MOVED_TO, 8, "b.mp3");  // another move: two unpaired halves
    g.engine.Pump();
    EXPECT_EQ(g.engine.Pending(top)->target(), top);
    EXPECT_TRUE(g.logged("Deleted----- \t " + top + "/a.mp3"));
    EXPECT_TRUE(g.logged("Added------- \t " + top + "/b.mp3"));
}

TEST(WatchEngine, OverflowReindexesEveryFolderLogged) {
    std::string top = scratchFolder();
    ScriptedInotify calls;
    Harness h(calls);
    h.engine.Add(top);
    // IN_Q_OVERFLOW carries watch descriptor -1 and no name; because the lost events cannot be
    // known, the whole folder is sent once the quiet period ends.
    calls.send(-1, IN_Q_OVERFLOW, 0, "");
    h.engine.Pump();
    EXPECT_TRUE(h.logged("E Folder change queue overflowed: [" + top + "] is re-indexed."));
    EXPECT_EQ(h.after(5000), Paths{top});
}

TEST(WatchEngine, RemovedFolderSendsNothingMore) {
    std::string top = scratchFolder();
    Harness h;
    h.engine.Add(top);
    // Remove drops the folder's watches, so a write afterwards leaves no record to send.
    h.engine.Remove(top);
    EXPECT_EQ(h.engine.WatchCount(), 0u);
    spill(top + "/late.mp3", "x");
    h.engine.Pump();  // a write queues its events before it returns
    EXPECT_EQ(h.after(5000), Paths{});
    EXPECT_TRUE(h.logged("Delete a file system watcher[dir=" + top + "]"));
}

// WatcherSet runs the engine on its own thread and reports to the sink, whose mutex guards the
// fields the test reads.
TEST(WatcherSet, SendsThroughItsThreadAndChecksTheITunesLibrary) {
    std::string top = scratchFolder();
    struct Sink : WatchSink {
        std::mutex m;
        std::vector<std::string> sent;
        int itunes = 0;
        void Reindex(const std::string& p) override {
            std::lock_guard<std::mutex> l(m);
            sent.push_back(p);
        }
        void ITunesLibraryChanged() override {
            std::lock_guard<std::mutex> l(m);
            ++itunes;
        }
        void Log(bool, const std::string&) override {}
    } sink;
    WatchOptions o;
    o.quietMs = 50;  // real time here: short, and polled for
    WatcherSet set(sink, o);
    fs::create_directories(top + "/iTunes");
    spill(top + "/iTunes/iTunes Library.xml", "v1");
    // The first call returns true, and a repeat with the same folder returns false.
    EXPECT_TRUE(set.SetITunesFolder(top + "/iTunes"));
    EXPECT_FALSE(set.SetITunesFolder(top + "/iTunes"));
    EXPECT_EQ(set.GetITunesLibraryPath(), top + "/iTunes/iTunes Library.xml");
    set.AddWatch(top);
    EXPECT_TRUE(set.Watching(top));
    // A newer library file (its time set apart from the first).
    spill(top + "/iTunes/iTunes Library.xml", "v2");
    // The write time is pushed an hour ahead so the library file differs from the first one even
    // on a file system with coarse timestamps.
    fs::last_write_time(top + "/iTunes/iTunes Library.xml",
                        fs::last_write_time(top + "/iTunes/iTunes Library.xml") + std::chrono::hours(1));
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls the sink under its lock, for up to 20 s, until something is sent.
    for (;;) {
        {
            std::lock_guard<std::mutex> l(sink.m);
            if (!sink.sent.empty() || std::chrono::steady_clock::now() > end) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard<std::mutex> l(sink.m);
    // A change to the library file is sent as that file's path and also raises
    // ITunesLibraryChanged once.
    ASSERT_EQ(sink.sent, Paths{top + "/iTunes/iTunes Library.xml"});
    EXPECT_EQ(sink.itunes, 1);
}

// watchRewalkSeconds is read as a number or as a numeric string; a missing or negative value gives
// 300.
TEST(WatcherSet, RewalkSecondsFromTheSettings) {
    Json::Value v(Json::objectValue);
    EXPECT_EQ(WatchRewalkSeconds(v), 300);
    v["watchRewalkSeconds"] = 60;
    EXPECT_EQ(WatchRewalkSeconds(v), 60);
    v["watchRewalkSeconds"] = "90";
    EXPECT_EQ(WatchRewalkSeconds(v), 90);
    v["watchRewalkSeconds"] = -5;
    EXPECT_EQ(WatchRewalkSeconds(v), 300);
}

}  // namespace
}  // namespace ctl
