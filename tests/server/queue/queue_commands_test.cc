// jtx and job in process: parameters and their codes, one row per item
// whatever id form a client sends, listings, status and the overview.
#include "console.h"
#include "queue_feed.h"
#include "queue_fixture.h"
#include "queue_state.h"

namespace {

TEST_F(QueueTest, JtxParametersAndCodesTouchNothingOnBadInput) {
    const int64_t settled = addVideo("settled.ts", 0x30);
    const int64_t song = addAudio("song.flac");
    struct Case {
        std::string query;
        int code;
    };
    const Case cases[] = {
        {"", -20},
        {"x=1", -12},
        {"c=z", -12},
        {"c=", -12},
        {"c=c", -21},
        {"c=c&a=z", -21},
        {"c=a&s=s", -20},
        {"c=a&f=" + queueId(settled), -20},
        {"c=a&s=m&f=" + queueId(settled), -21},
        {"c=a&s=s&f=.f99x1.ts", -20},                      // an unmounted volume
        {"c=a&s=s&f=" + id('f', song), -20},               // not a video
        {"c=a&s=s&f=" + id('d', settled), -20},
        {"c=a&s=s&f=%27%3B+drop+table+px%3B--", -20},      // quotes
        {"c=a&s=s&f=.f1x..%2F..%2Fetc", -20},
        {"c=d", -20},
        {"c=d&f=%27%3B+drop+table+px%3B--", 0},            // removes nothing
        {"c=l", -20},
        {"c=s", -21},                                        // nothing runs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Json::Value r = c.query.empty() ? json("jtx", "", queueCommands()) : jtx(c.query);
        EXPECT_EQ(r["s"].asInt(), c.code);
    }
    EXPECT_EQ(rows("px"), 0);
    EXPECT_EQ(rows("tx"), 0);
    EXPECT_FALSE(ffmpegQueueRunning());
}

TEST_F(QueueTest, APriorityRequestHasOneRowWhateverFormOfItsIdAndStartsAnIdleQueue) {
    const int64_t v = addVideo("Film.MKV.mkv");
    pauseFFMPEGQueue();  // keeps the rows in view
    const std::string forms[] = {id('f', v), queueId(v), vx::format(".f%xx%08Lx.mkv", vol, v),
                                 vx::format(".f%Xx%LX", vol, v)};
    for (const std::string& f : forms) EXPECT_EQ(jtx("c=a&s=m&f=" + f)["s"].asInt(), 0) << f;
    // Another letter for the same item keeps the one row; an unknown one means any.
    EXPECT_EQ(jtx("c=a&s=q&f=" + id('f', v))["s"].asInt(), 0);
    std::string t, q;
    doSqlScanf(vxDB, "select t,q from px;", "ss", &t, &q);
    EXPECT_EQ(rows("px"), 1);
    EXPECT_EQ(t, queueId(v));
    EXPECT_EQ(q, "m");
    EXPECT_TRUE(ffmpegQueueRunning());  // started by the request, waiting for the pause to end

    EXPECT_EQ(jtx("c=d&s=l&f=" + id('f', v))["s"].asInt(), 0);  // another letter: kept
    EXPECT_EQ(rows("px"), 1);
    EXPECT_EQ(jtx("c=d&f=" + vx::format(".f%xx%Lx", vol, v))["s"].asInt(), 0);
    EXPECT_EQ(rows("px"), 0);
    // The paused thread looks again and ends: nothing is left.
    EXPECT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    EXPECT_TRUE(tools->runs().empty());

    // Not paused, a request on an idle queue is done.
    resumeFFMPEGQueue();
    EXPECT_EQ(jtx("c=a&s=s&f=" + id('f', v))["s"].asInt(), 0);
    EXPECT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    EXPECT_EQ(flags(v), 0x3u);
}

TEST_F(QueueTest, ListingsShowResolvableRowsAPageAtATime) {
    std::vector<int64_t> videos;
    for (int i = 0; i < 12; ++i) {
        videos.push_back(addVideo("v" + std::to_string(i) + ".ts"));
        queueVideoBGJobs(mt.get(), videos.back(), probe(30), ".ts", i == 0 ? 0x3 : 0);
    }
    doSqlExec(vxDB, "insert into tx (t,j,d) values ('.f99x1.ts',0,30);");  // an unmounted volume
    Json::Value page = jtx("c=l&q=t&d=1");
    EXPECT_EQ(page["c"].asInt(), 13);
    ASSERT_EQ(page["f"].size(), 10u);  // default limit
    EXPECT_EQ(page["f"][0]["f"]["i"].asString(), queueId(videos[0]));
    EXPECT_EQ(page["f"][0]["f"]["c"].asString(), "v");
    EXPECT_EQ(page["f"][0]["j"].asUInt(), 0x3u);
    page = jtx("c=l&q=t&l=5&o=10");
    EXPECT_EQ(page["f"].size(), 2u);  // the unmounted row is left out silently
    EXPECT_EQ(page["f"][1]["f"]["i"].asString(), queueId(videos[11]));
    page = jtx("c=l&q=p");
    EXPECT_EQ(page["c"].asInt(), 0);
    EXPECT_FALSE(page.isMember("f"));
}

TEST_F(QueueTest, StatusAndOverviewFigures) {
    // Empty queues: nothing left, nothing to wait for.
    Json::Value overview = job();
    ASSERT_EQ(overview["l"].size(), 3u);
    EXPECT_EQ(overview["l"][0]["s"].asString(), "v");
    EXPECT_EQ(overview["l"][0]["d"]["l"][0]["n"].asString(), "Holidays");
    EXPECT_EQ(overview["l"][0]["d"]["l"][0]["c"].size(), 7u);
    for (int i : {1, 2}) {
        EXPECT_EQ(overview["l"][i]["d"]["c"].asInt(), 0);
        EXPECT_EQ(overview["l"][i]["d"]["e"].asInt(), 0);
        EXPECT_EQ(overview["l"][i]["d"]["d"].asInt(), 100);
    }
    EXPECT_EQ(overview["l"][1]["s"].asString(), "q");
    EXPECT_EQ(overview["l"][2]["s"].asString(), "p");

    // Paused: a 2-hour video counts three times (one per variant), a
    // request once; the totals start at 1, so a little shows as done.
    pauseFFMPEGQueue();
    const int64_t film = addVideo("film.ts", 0, 7200), clip = addVideo("clip.ts", 0, 60);
    queueVideoBGJobs(mt.get(), film, probe(7200), ".ts", 0);
    EXPECT_EQ(jtx("c=a&s=l&f=" + id('f', clip))["s"].asInt(), 0);
    overview = job();
    const struct {
        int entry, count, estimate, done;
    } before[] = {{1, 1, 21600, 1}, {2, 1, 60, 2}};
    for (const auto& b : before) {
        const Json::Value& d = overview["l"][b.entry]["d"];
        EXPECT_EQ(d["c"].asInt(), b.count) << b.entry;
        EXPECT_EQ(d["e"].asInt(), b.estimate) << b.entry;
        EXPECT_EQ(d["d"].asInt(), b.done) << b.entry;
    }
    overview = job("r=1");  // the totals become what is queued: nothing done
    EXPECT_EQ(overview["l"][1]["d"]["d"].asInt(), 0);
    EXPECT_EQ(overview["l"][2]["d"]["d"].asInt(), 0);

    Gate started, release;
    holdFirstRun(started, release);
    resumeFFMPEGQueue();
    ASSERT_TRUE(started.wait());
    // The clip's request runs first: jtx s carries "s" twice, 0 and the state.
    const std::string text = run("jtx", "c=s&d=1", queueCommands());
    EXPECT_EQ(text.rfind("{\"s\":0,\"i\":\"" + queueId(clip) + "\",\"f\":", 0), 0u) << text;
    EXPECT_NE(text.find(",\"s\":1,\"t\":"), std::string::npos) << text;
    EXPECT_NE(text.find(",\"p\":{"), std::string::npos) << text;
    overview = job();
    ASSERT_EQ(overview["l"].size(), 4u);
    EXPECT_EQ(overview["l"][1]["s"].asString(), "t");
    EXPECT_EQ(overview["l"][1]["d"]["i"].asString(), queueId(clip));
    EXPECT_EQ(overview["l"][1]["d"]["s"].asInt(), 1);
    release.open();
    ASSERT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    overview = job();
    ASSERT_EQ(overview["l"].size(), 3u);
    for (int i : {1, 2}) {
        EXPECT_EQ(overview["l"][i]["d"]["c"].asInt(), 0);
        EXPECT_EQ(overview["l"][i]["d"]["d"].asInt(), 100);
    }
    EXPECT_EQ(flags(film), 0x333u);
    EXPECT_EQ(flags(clip), 0x300u);
}

TEST_F(QueueTest, ConsoleSteersTheQueue) {
    addQueueTestCommands();
    auto console = [](const std::string& line) {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(vxRunTestLine(line)) << line;
        return testing::internal::GetCapturedStdout();
    };
    const int64_t v = addVideo("v.ts");
    queueVideoBGJobs(mt.get(), v, probe(30), ".ts", 0);
    EXPECT_EQ(console("ffmpegctrl stop"), "");
    EXPECT_TRUE(queueState().paused);
    EXPECT_EQ(console("ffmpegctrl start"), "");
    EXPECT_TRUE(ffmpegQueueRunning());  // waiting: paused
    EXPECT_EQ(console("ffmpegctrl flush"), "");
    EXPECT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    EXPECT_EQ(rows("tx"), 1);  // a flush keeps the rows
    EXPECT_EQ(console("ffmpegctrl cont"), "");
    EXPECT_EQ(console("ffmpegctrl start"), "");
    EXPECT_TRUE(waitFFMPEGQueueEnd(std::chrono::seconds(60)));
    EXPECT_EQ(flags(v), 0x333u);
    EXPECT_EQ(console("ffmpegctrl"), "usage: ffmpegctrl stop|cont|kill|flush|start\n");
    EXPECT_EQ(console("ffmpegctrl z"), "usage: ffmpegctrl stop|cont|kill|flush|start\n");
}

}  // namespace
