// The queue thread and its jobs in process, with stand-in conversion
// programs: turns, audio copies, failures and stops at each step, pausing,
// priority order, dropped rows, one thread, restart and shutdown.
#include <dirent.h>

#include <atomic>
#include <thread>

#include "queue_feed.h"
#include "queue_fixture.h"
#include "queue_rules.h"

namespace {

// Threads of this process named "ffmpegQueue".
int queueThreads() {
    int n = 0;
    DIR* d = ::opendir("/proc/self/task");
    // When opendir fails, d is null and the loop never runs, so an unreadable /proc/self/task
    // gives a count of 0. The "." and ".." entries are skipped by their leading dot.
    while (dirent* e = d ? ::readdir(d) : nullptr) {
        if (e->d_name[0] == '.') continue;
        // Each task's comm file holds that thread's name on one line, so a thread counts only when
        // its whole name matches.
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(in, name) && name == "ffmpegQueue") ++n;
    }
    if (d) ::closedir(d);
    return n;
}

std::string readAll(const std::string& path) {
    // A file that cannot be opened reads as an empty string, which no expected content here
    // equals.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(QueueTest, VideosTakeTurnsOneVariantAtATimeAndAudioGetsItsCopy) {
    const int64_t a = addVideo("a.ts"), b = addVideo("b.mkv");
    const int64_t clip = addVideo("clip.mp4", 0x777);  // serves every size itself
    const int64_t song = addAudio("c.flac");
    for (int64_t row : {a, b, clip}) queueVideoBGJobs(mt.get(), row, probe(30), ext(row), flags(row));
    queueAudioBGJob(mt.get(), song, ".flac", 0, 3);
    EXPECT_EQ(rows("tx"), 3);  // the clip has nothing to make
    // Queued again, an item keeps its one row.
    queueVideoBGJobs(mt.get(), a, probe(30), ".ts", 0);
    EXPECT_EQ(rows("tx"), 3);

    ASSERT_TRUE(runQueue());
    // Runs alternate between a and b, one variant each per turn, with the audio copy after the
    // first round. The clip never runs because queueing it made no row.
    EXPECT_EQ(tools->encodedInputs(),
              (std::vector<std::string>{"a.ts", "b.mkv", "c.flac", "a.ts", "b.mkv", "a.ts", "b.mkv"}));
    for (int64_t row : {a, b}) {
        // Both videos end with the same flags after three runs each. Each of their three derived
        // files holds the text made from its own input.
        EXPECT_EQ(flags(row), 0x333u) << row;
        for (const char* suffix : {"ss.mp4", "sm.mp4", "sl.mp4"})
            EXPECT_EQ(readAll(derived(row, suffix)), "encoded " + std::string(row == a ? "a.ts" : "b.mkv")) << suffix;
    }
    EXPECT_EQ(flags(song), kAudioCopyMade);
    EXPECT_EQ(readAll(derived(song, "sa.m4a")), "encoded c.flac");
    // The clip's flags are as it was added, since it was never queued.
    EXPECT_EQ(flags(clip), 0x777u);
    EXPECT_EQ(rows("tx"), 0);
    // The message indexes the first loose file. gtest builds it only when the check fails, that is
    // only when the list is not empty.
    EXPECT_TRUE(looseFiles().empty()) << looseFiles()[0];
}

TEST_F(QueueTest, AFailedOrStoppedStepLeavesNoVariantAndOnlyAFailureMarks) {
    struct Case {
        const char* what;
        bool audio;
        FakeTools::Step step;
        uint32_t flags;  // of the item afterwards
    };
    // Run `which` of the job (1 the encoder, 2 qt-faststart) does `then`.
    auto at = [](int which, std::function<int()> then) {
        // Every run other than `which` returns 0, so only the chosen program misbehaves. A return
        // of -1 is how a death by signal is given.
        return [which, then](int n, const TxRun&) { return n == which ? then() : 0; };
    };
    const Case cases[] = {
        {"the encoder fails", false, at(1, [] { return 1; }), kConversionFailed},
        {"the encoder is killed by a signal", false, at(1, [] { return -1; }), kConversionFailed},
        {"qt-faststart fails", false, at(2, [] { return 1; }), kConversionFailed},
        // "k": the job stops through its program; nothing is marked.
        {"killed while encoding", false, at(1, [] { killFFMPEGJob(); return 255; }), 0},
        {"killed while qt-faststart runs", false, at(2, [] { killFFMPEGJob(); return 0; }), 0},
        {"the audio encoder fails", true, at(1, [] { return 1; }), kAudioCopyNone},
        {"audio killed while encoding", true, at(1, [] { killFFMPEGJob(); return 255; }), 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A numbered name per case keeps each case's item and derived files apart from the earlier
        // ones.
        const std::string name = "f" + std::to_string(++n) + (c.audio ? ".wav" : ".ts");
        const int64_t row = c.audio ? addAudio(name) : addVideo(name);
        if (c.audio)
            queueAudioBGJob(mt.get(), row, ".wav", 0, 3);
        else
            queueVideoBGJobs(mt.get(), row, probe(30), ".ts", 0);
        // A fresh FakeTools per case, so one case's step and recorded runs do not carry into the
        // next.
        tools.reset();
        tools = std::make_unique<FakeTools>();
        tools->setStep(c.step);
        ASSERT_TRUE(runQueue());
        // A failure marks the item, kConversionFailed for video and kAudioCopyNone for audio. A
        // stop leaves the flags at 0.
        EXPECT_EQ(flags(row), c.flags);
        EXPECT_FALSE(exists(derived(row, c.audio ? "sa.m4a" : "ss.mp4")));
        EXPECT_EQ(rows("tx"), 0);  // a failed item is not queued again, a stopped one leaves
        EXPECT_TRUE(looseFiles().empty()) << looseFiles()[0];
    }
    // A made variant replaces an older file only when whole; a stop leaves the older one.
    const int64_t row = addVideo("older.ts");
    // The older file must sit exactly where the small variant would be written, so its folder is
    // made first.
    std::filesystem::create_directories(std::filesystem::path(derived(row, "ss.mp4")).parent_path());
    std::ofstream(derived(row, "ss.mp4")) << "older";
    queueVideoBGJobs(mt.get(), row, probe(30), ".ts", 0);
    tools.reset();
    tools = std::make_unique<FakeTools>();
    // The stop comes during qt-faststart, after the encoder has already returned 0 and its output
    // exists.
    tools->setStep(at(2, [] { killFFMPEGJob(); return 0; }));
    ASSERT_TRUE(runQueue());
    // The older text survives, so the unfinished output never replaced it.
    EXPECT_EQ(readAll(derived(row, "ss.mp4")), "older");
}

TEST_F(QueueTest, APausedQueueTakesTheLaterPriorityRequestFirstAndBothBeforeTheNormalQueue) {
    const int64_t t = addVideo("t.ts"), p1 = addVideo("p1.ts"), p2 = addVideo("p2.ts");
    queueVideoBGJobs(mt.get(), t, probe(30), ".ts", 0);
    // Pausing before the start lets both requests arrive before anything runs.
    pauseFFMPEGQueue();
    ASSERT_TRUE(startFFMPEGQueue());
    EXPECT_EQ(jtx("c=a&s=s&f=" + queueId(p1))["s"].asInt(), 0);
    // p2 is named with id('f', p2) rather than queueId, so the request accepts both ways of naming
    // an item.
    EXPECT_EQ(jtx("c=a&s=m&f=" + id('f', p2))["s"].asInt(), 0);
    // While paused the thread waits with its rows; the listing shows them.
    EXPECT_TRUE(ffmpegQueueRunning());
    Json::Value listed = jtx("c=l&q=p");
    ASSERT_EQ(listed["c"].asInt(), 2);
    // The listing keeps arrival order, p1 before p2, although the run below takes p2 first.
    EXPECT_EQ(listed["f"][0]["f"]["i"].asString(), queueId(p1));
    EXPECT_EQ(listed["f"][0]["q"].asString(), "s");
    EXPECT_EQ(listed["f"][1]["q"].asString(), "m");
    resumeFFMPEGQueue();
    ASSERT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    // p2 and p1 each get one run for the variant they asked for, and only then does t get its
    // three runs.
    EXPECT_EQ(tools->encodedInputs(), (std::vector<std::string>{"p2.ts", "p1.ts", "t.ts", "t.ts", "t.ts"}));
    // p1 and p2 each gain only the variant they asked for, not the full set that t gets.
    EXPECT_EQ(flags(p1), 0x3u);
    EXPECT_EQ(flags(p2), 0x30u);
    EXPECT_EQ(flags(t), 0x333u);
    EXPECT_EQ(rows("px"), 0);
}

TEST_F(QueueTest, RowsThatCannotRunLeaveTheQueueUntouched) {
    // Added without a probe, so its row can never be turned into a job.
    const int64_t unprobed = addFile("v/raw.ts", 'v');
    const int64_t outside = addVideo("in.ts");
    // Its path now leads out of its folder, so the queue must refuse it even though the item is
    // real.
    doSqlExec(mt->db, "update fi set f='../outside.ts' where i=%Ld;", outside);
    const std::vector<std::string> ids = {".f99x1.ts", id('f', 999, ".ts"), "garbage", "'; drop table tx; --",
                                          queueId(unprobed), queueId(outside)};
    // Each id names no item, cannot be parsed, or names an item that cannot run. After the run,
    // every row is expected gone with no program started.
    for (const auto& t : ids) doSqlExec(vxDB, "insert into tx (t,j,d) values ('%Q',0,30);", t.c_str());
    doSqlExec(vxDB, "insert into px (t,j,q,d) values ('%Q',0,'s',30);", ".f1x2.ts");
    ASSERT_TRUE(runQueue());
    EXPECT_TRUE(tools->runs().empty());
    EXPECT_EQ(rows("tx"), 0);
    EXPECT_EQ(rows("px"), 0);
    EXPECT_EQ(flags(unprobed), 0u);
    EXPECT_EQ(flags(outside), 0u);
}

TEST_F(QueueTest, OneThreadHowEverManyStartIt) {
    Gate started, release;
    // The first job's run blocks until `release` opens and signals `started` when it begins. This
    // keeps the queue thread alive while the starters race.
    holdFirstRun(started, release);
    for (const char* name : {"a.ts", "b.ts"}) {
        const int64_t row = addVideo(name);
        queueVideoBGJobs(mt.get(), row, probe(30), ".ts", 0);
    }
    signalQueueWork();
    std::vector<std::thread> starters;
    // All eight threads spin until go is set, so their start calls land as close together as
    // possible.
    std::atomic<int> go{0};
    for (int i = 0; i < 8; ++i)
        starters.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Odd threads call startFFMPEGQueue and even ones call txCont, so both ways of
            // starting compete.
            if (i % 2) startFFMPEGQueue(); else txCont();
        });
    go = 1;
    for (auto& s : starters) s.join();
    ASSERT_TRUE(started.wait());
    // Counted while the first job is held, so any extra queue thread would still be alive here.
    EXPECT_EQ(queueThreads(), 1);
    release.open();
    ASSERT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    EXPECT_EQ(rows("tx"), 0);
}

TEST_F(QueueTest, TheIndexerStartsTheQueueAndKeptRequestsStartItAfterTheFirstWalk) {
    const int64_t v = addVideo("v.ts");
    queueVideoBGJobs(mt.get(), v, probe(30), ".ts", 0);
    EXPECT_EQ(txCont(), 1);  // no signal yet
    EXPECT_FALSE(ffmpegQueueRunning());
    signalQueueWork();
    // With the signal given, the same call now starts the thread.
    EXPECT_EQ(txCont(), 1);
    ASSERT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    EXPECT_EQ(flags(v), 0x333u);
    EXPECT_EQ(txCont(), 1);  // the signal was used up
    EXPECT_FALSE(ffmpegQueueRunning());

    // A restart with a priority request kept, background conversion off.
    const int64_t kept = addVideo("kept.ts");
    // Written straight to px, as a row kept from an earlier run.
    doSqlExec(vxDB, "insert into px (t,j,q,d) values ('%Q',0,'m',30);", queueId(kept).c_str());
    resetFFMPEGQueueForTest();
    pcfgDef("video.bgtask", PCFG_UINT32, 1u)->setU32(1);
    initFFMPEGQueue();
    // Background conversion is off now, so the normal queue has nothing. The kept px row must
    // still be run.
    EXPECT_EQ(txCont(), 0);
    EXPECT_FALSE(ffmpegQueueRunning());  // the first walk has not ended
    signalQueueWork();
    EXPECT_EQ(txCont(), 0);
    ASSERT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    // Only the asked-for variant is made, because the background queue is off.
    EXPECT_EQ(flags(kept), 0x30u);
    EXPECT_EQ(rows("px"), 0);
}

TEST_F(QueueTest, ShutdownStopsTheRunningJobAndKeepsItsRowForTheNextRun) {
    Gate started;
    tools->setStep([&](int n, const TxRun&) {
        started.open();
        // An encoder runs until it is stopped.
        for (int i = 0; i < 6000 && getFFMPEGStatus().state != kFFStateStopRequested; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 255;
    });
    const int64_t v = addVideo("v.ts");
    // Asking for the large variant starts the queue, whose only job runs the step above.
    EXPECT_EQ(jtx("c=a&s=l&f=" + queueId(v))["s"].asInt(), 0);
    ASSERT_TRUE(started.wait());
    stopFFMPEGQueue(std::chrono::seconds(30));
    EXPECT_FALSE(ffmpegQueueRunning());
    // A stop marks nothing, and its px row stays for the next start.
    EXPECT_EQ(flags(v), 0u);
    EXPECT_EQ(rows("px"), 1);
    EXPECT_FALSE(exists(derived(v, "sl.mp4")));
    EXPECT_TRUE(looseFiles().empty()) << looseFiles()[0];
    EXPECT_FALSE(startFFMPEGQueue());  // nothing starts once the server stops
}

TEST_F(QueueTest, LeftoversOfAKilledServerGoBeforeTheFirstJob) {
    const std::string data = std::string(mt->tdbDir) + "/.tdb/";
    // Files named like a job's temporary outputs, left in the data folder.
    for (const char* name : {"tmps-999-1.mp4", "tmps-999-1.fs.mp4", "t-999-2.m4a"}) std::ofstream(data + name) << "x";
    const int64_t v = addVideo("v.ts");
    EXPECT_EQ(jtx("c=a&s=s&f=" + queueId(v))["s"].asInt(), 0);
    ASSERT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    EXPECT_TRUE(looseFiles().empty()) << looseFiles()[0];
    // The requested variant is still made after the leftovers are cleared.
    EXPECT_EQ(flags(v), 0x3u);
}

}  // namespace
