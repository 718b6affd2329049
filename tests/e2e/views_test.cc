// Music and photo views end to end: the real server indexes a copy of the
// fixture library (plus a duet tagged at test time, 120 plain notes and one
// photo dated 2011 on disk), then the selections, groups and views are
// checked against what the fixtures hold.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

constexpr auto enc = queryEncode;

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr const char* kDuetArtist = "Aster Vale featuring Mira Solen";

class ViewsE2E : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        s = std::make_unique<ServerUnderTest>(std::string("views_") + info->name(), "vxSessionTTL 0\n");
        lib = s->workDir() + "/lib";
        fs::create_directories(lib);
        for (const char* f : {"music", "photos", "odd names"}) {
            auto r = os::runProcess({"cp", "-rp", std::string(BRENLA_FIXTURE_DIR) + "/" + f, lib + "/"});
            ASSERT_TRUE(r.ok()) << r.output;
        }
        // A third song of "Harbour Songs" sung by two artists.
        auto r = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-i", lib + "/music/loose/untagged.mp3", "-c",
                                 "copy", "-metadata", std::string("artist=") + kDuetArtist, "-metadata",
                                 "album_artist=Aster Vale", "-metadata", "album=Harbour Songs", "-metadata",
                                 "title=Duet", "-metadata", "date=2019", "-metadata", "disc=1/1", "-metadata", "genre=Folk",
                                 lib + "/music/Harbour Songs/03 Duet.mp3"});
        ASSERT_TRUE(r.ok()) << r.output;
        // A song of hers that names no album.
        r = os::runProcess({"/usr/bin/ffmpeg", "-v", "error", "-i", lib + "/music/loose/untagged.mp3", "-c", "copy",
                            "-metadata", "artist=Aster Vale", "-metadata", "title=Demo", lib + "/music/loose/demo.mp3"});
        ASSERT_TRUE(r.ok()) << r.output;
        for (int n = 0; n < 120; ++n) writeFile(lib + "/notes/n" + std::to_string(1000 + n) + ".txt", "note");
        // A photo whose file time lies in 2011.
        struct utimbuf t {1304208000, 1304208000};  // 2011-05-01
        ASSERT_EQ(::utime((lib + "/photos/2021/IMG_0001.jpg").c_str(), &t), 0);
    }
    void TearDown() override {
        if (s) s->shutdown();
    }
    void startAndMount() {
        ASSERT_TRUE(s->start());
        Json::Value v = reply("/jmnt?m=" + enc(lib));
        ASSERT_EQ(v["s"].asInt(), 0) << v;
        vol = v["v"].asUInt();
        ASSERT_TRUE(s->waitForLog("index,end," + lib + ",")) << s->log();
    }
    Json::Value reply(const std::string& target) {
        HttpReply r = s->get(target);
        EXPECT_EQ(r.status, 200) << target;
        Json::Value v;
        EXPECT_TRUE(parseReply(r.body, &v)) << target << ": " << r.body;
        return v;
    }
    // The rows of a view as one "g" (or "a") value each, in order.
    static std::vector<std::string> names(const Json::Value& v, const char* member = "g") {
        std::vector<std::string> out;
        for (const auto& row : v["l"]) out.push_back(row[member].asString());
        return out;
    }
    static const Json::Value* find(const Json::Value& v, const std::string& g, const char* member = "g") {
        for (const auto& row : v["l"])
            if (row[member].asString() == g) return &row;
        return nullptr;
    }
    // Builds the category table of `c` and returns its handle reply.
    Json::Value category(const std::string& c) {
        Json::Value time = reply("/jph?c=" + c + "&t=0");
        return reply("/jph?c=" + c + "&t=" + time["t"].asString());
    }

    // How many rows of a class the volume holds.
    int rowsOf(char c) { return reply("/jlv?v=" + std::to_string(vol) + "&pp=0&d=0&c=" + c)["c"].asInt(); }

    std::unique_ptr<ServerUnderTest> s;
    std::string lib;
    uint32_t vol = 0;
};

TEST_F(ViewsE2E, MusicViewsOfTheCategoryTable) {
    startAndMount();
    Json::Value time = reply("/jph?c=a&t=0");
    ASSERT_EQ(time["s"].asInt(), 0);
    EXPECT_EQ(time["h"].asInt(), 1);
    EXPECT_FALSE(time.isMember("c"));
    const std::string t = time["t"].asString();
    Json::Value built = reply("/jph?c=a&t=" + t);
    const int songs = rowsOf('a');
    EXPECT_GE(songs, 12);  // the fixtures' ten, the duet and the demo
    EXPECT_EQ(built["c"].asInt(), songs) << built;
    EXPECT_TRUE(built["a"].isUInt()) << built;
    EXPECT_EQ(built["t"].asString(), t);
    Json::Value current = reply("/jph?c=a&t=" + t);
    EXPECT_FALSE(current.isMember("c")) << current;

    // Artists: the duet's two-artist name is no artist of its own.
    Json::Value artists = reply("/jaa?h=1&a=0");
    const Json::Value* aster = find(artists, "Aster Vale");
    ASSERT_TRUE(aster) << artists;
    EXPECT_EQ((*aster)["s"].asInt(), 5);  // two harbour songs, Rain on Glass, Back Cover First, Demo
    EXPECT_EQ((*aster)["a"].asInt(), 4);  // Harbour Songs, Weather, Liner Notes and the demo's empty one
    for (const auto& row : artists["l"]) EXPECT_EQ(lower(row["g"].asString()).find(" featuring "), std::string::npos);
    EXPECT_TRUE(find(artists, "Zoë Ångström"));
    // Sorted without the article: "The Lights of Town" (the indexer writes the
    // first letter in upper case) under L, after "Aster Vale".
    std::vector<std::string> order = names(artists);
    auto at = [&](const std::string& n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
    EXPECT_LT(at("Aster Vale"), at("The Lights of Town")) << artists;
    EXPECT_LT(at("The Lights of Town"), at("Mira Solen")) << artists;

    // Albums count the duet with its album.
    for (int view : {1, 2, 7, 8}) {
        Json::Value albums = reply("/jaa?h=1&a=" + std::to_string(view));
        const Json::Value* harbour = find(albums, "Harbour Songs");
        ASSERT_TRUE(harbour) << view << albums;
        EXPECT_EQ((*harbour)["s"].asInt(), 3) << view;
        EXPECT_EQ((*harbour)["d"].asString(), "music/Harbour Songs") << view;
        EXPECT_EQ((*harbour)["y"].asString(), "2019") << view;
        if (view == 2 || view == 8) {
            EXPECT_TRUE((*harbour)["a"].isArray()) << view;
        }
        if (view == 1) {
            std::string a = (*harbour)["a"].asString();
            const std::string duet = lower(kDuetArtist);
            a = lower(a);
            EXPECT_TRUE(a == "aster vale;" + duet || a == duet + ";aster vale") << a;
        }
        if (view == 7) {
            EXPECT_EQ((*harbour)["disc"].asInt(), 1);
        }
        const Json::Value* night = find(albums, "Night Drives");
        ASSERT_TRUE(night) << view;
        EXPECT_EQ((*night)["s"].asInt(), 2) << view;
        // Both songs have a picture: the embedded one, the folder's cover.
        EXPECT_EQ((*night)["aa"].asString().rfind(".a", 0), 0u) << view << *night;
    }

    // Albums of one artist; the untagged songs have no album.
    Json::Value aster5 = reply("/jaa?h=1&a=5&n=" + enc("Aster Vale"));
    EXPECT_EQ(names(aster5, "a"),
              (std::vector<std::string>{"Harbour Songs", "Liner Notes", "Weather", "Not Classified"}));
    Json::Value genres = reply("/jaa?h=1&a=10");
    const Json::Value* folk = find(genres, "Folk");
    ASSERT_TRUE(folk) << genres;
    EXPECT_EQ((*folk)["s"].asInt(), 4);
    EXPECT_EQ((*folk)["a"].asInt(), 2);

    // Kept views paged with jaap.
    Json::Value kept = reply("/jaa?h=1&a=0&p=300");
    ASSERT_GT(kept["h"].asInt(), 3) << kept;
    EXPECT_EQ(kept["c"].asUInt(), artists["l"].size());
    std::vector<std::string> paged;
    for (int o = 0; o < kept["c"].asInt(); o += 2) {
        Json::Value page = reply("/jaap?h=" + kept["h"].asString() + "&a=0&l=2&o=" + std::to_string(o));
        EXPECT_LE(page["l"].size(), 2u);
        for (const auto& n : names(page)) paged.push_back(n);
    }
    EXPECT_EQ(paged, order);
    // A view of an empty selection is not kept.
    Json::Value empty = reply("/jsi?s=" + enc("c='a' and p2='nobody'") + "&c=600");
    EXPECT_FALSE(empty.isMember("h"));
    Json::Value none = reply("/jsi?s=" + enc("c='a'") + "&c=600&m=0");
    Json::Value emptyView = reply("/jaa?h=" + none["h"].asString() + "&a=5&n=nobody&p=300");
    EXPECT_EQ(emptyView["h"].asInt(), 0) << emptyView;
    EXPECT_EQ(emptyView["c"].asInt(), 0) << emptyView;
    EXPECT_EQ(reply("/jaa?h=9999&a=0")["s"].asInt(), -33);
    EXPECT_EQ(reply("/jaap?h=9999&a=0")["s"].asInt(), -33);

    // After a restart the table is gone: the same time rebuilds it.
    ASSERT_EQ(s->shutdown(), 1);
    ASSERT_TRUE(s->start());
    ASSERT_TRUE(s->waitForLog("index,end," + lib + ",", 2));
    Json::Value again = reply("/jph?c=a&t=" + t);
    EXPECT_EQ(again["c"].asInt(), songs) << again;
    EXPECT_TRUE(again.isMember("a")) << again;
    EXPECT_EQ(reply("/jaa?h=" + kept["h"].asString() + "&a=0")["s"].asInt(), -33);
}

TEST_F(ViewsE2E, PhotoGroupsSearchesAndFilters) {
    startAndMount();
    Json::Value photos = category("i");
    // Nine photos, each with its thumbnail; the small picture is a plain file.
    ASSERT_EQ(photos["c"].asInt(), 9) << photos;
    EXPECT_EQ(rowsOf('i'), 9);
    // By picture time, month by month, newest first.
    Json::Value months = reply("/jtg?h=3&f=p4&g=m&t=5");
    std::vector<std::string> periods = names(months);
    ASSERT_FALSE(periods.empty()) << months;
    // A picture time after the file's own (future.jpg, and IMG_0001 whose file
    // time was set to 2011) falls back to the file time, as does none at all.
    EXPECT_EQ(periods,
              (std::vector<std::string>{"2023-03", "2022-08", "2022-05", "2021-10", "2021-09", "2021-08", "2011-05"}));
    const Json::Value* large = find(months, "2022-05");
    ASSERT_TRUE(large) << months;
    EXPECT_EQ((*large)["c"].asInt(), 2);
    ASSERT_EQ((*large)["l"].size(), 2u);
    const Json::Value* may2011 = find(months, "2011-05");
    ASSERT_TRUE(may2011) << months;
    ASSERT_EQ((*may2011)["l"].size(), 1u);
    EXPECT_EQ((*may2011)["l"][0]["o"].asInt(), 0);
    Json::Value member = reply("/jfi?d=1&f=" + (*may2011)["l"][0]["i"].asString());
    EXPECT_EQ(member["f"][0]["f"].asString(), "photos/2021/IMG_0001.jpg") << member;
    EXPECT_EQ(reply("/jtg?h=3&f=p4&g=m&t=1&o=a")["l"][0]["g"].asString(), "2011-05");
    // The file time of one photo lies in 2011.
    Json::Value of2011 = reply("/jmr?h=3&d=1&s=" + enc("@y.m='2011'"));
    ASSERT_EQ(of2011["f"].size(), 1u) << of2011;
    EXPECT_EQ(of2011["f"][0]["f"].asString(), "photos/2021/IMG_0001.jpg");
    EXPECT_EQ(reply("/jmr?h=3&s=" + enc("@q.m='2011'"))["s"].asInt(), -31);
    Json::Value letters = reply("/jag?h=3&o=a");
    ASSERT_GT(letters["l"].size(), 0u) << letters;
    int total = 0;
    for (const auto& g : letters["l"]) total += g["c"].asInt();
    EXPECT_EQ(total, 9);
    EXPECT_TRUE(find(letters, "I"));  // IMG_...
    EXPECT_EQ(reply("/jtg?h=9999")["s"].asInt(), -33);
    EXPECT_EQ(reply("/jmr?h=9999")["s"].asInt(), -33);

    // The clip among the odd names is a video series of its own.
    Json::Value videos = category("v");
    ASSERT_EQ(videos["c"].asInt(), 1) << videos;
    Json::Value series = reply("/jaa?h=2&a=3");
    ASSERT_EQ(series["l"].size(), 1u) << series;
    const Json::Value& clip = series["l"][0];
    EXPECT_EQ(clip["g"].asString(), "it's a \"clip\"");
    ASSERT_EQ(clip["i"].size(), 1u);
    const std::string clipId = clip["i"][0].asString();
    EXPECT_EQ(clipId.substr(clipId.size() - 4), ".mp4");
    EXPECT_EQ(clip["t"].asString(), clipId);
    EXPECT_NEAR(clip["d"].asDouble(), 5, 0.1);
    Json::Value folders = reply("/jaa?h=2&a=6");
    ASSERT_EQ(folders["l"].size(), 1u) << folders;
    EXPECT_EQ(folders["l"][0]["d"].asString(), "odd names");
    EXPECT_EQ(folders["l"][0]["v"].asUInt(), vol);
    ASSERT_EQ(folders["l"][0]["l"].size(), 1u);
    EXPECT_EQ(folders["l"][0]["l"][0]["i"].asString(), clipId);
    EXPECT_EQ(folders["l"][0]["l"][0]["m"].asInt64(), 1677672000);

    // 120 notes: all at once, or 50 with a handle, or all without one.
    const std::string notes = "/jsi?d=0&s=" + enc("f like 'notes/%'");
    Json::Value all = reply(notes + "&c=0");
    EXPECT_EQ(all["f"].size(), 120u);
    EXPECT_FALSE(all.isMember("h"));
    Json::Value some = reply(notes + "&c=600&m=50");
    EXPECT_EQ(some["f"].size(), 50u);
    EXPECT_EQ(some["c"].asInt(), 120);
    ASSERT_TRUE(some.isMember("h"));
    Json::Value rest = reply("/jmr?h=" + some["h"].asString() + "&l=100&o=50");
    EXPECT_EQ(rest["f"].size(), 70u);
    Json::Value whole = reply(notes + "&c=600&m=200");
    EXPECT_EQ(whole["f"].size(), 120u);
    EXPECT_FALSE(whole.isMember("h"));
}

}  // namespace
