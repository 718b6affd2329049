// The rows of the aggregate views, and the selection commands in process on
// rows the tests write into the combined table.
#include "view_rows.h"

#include <map>

#include "browse_fixture.h"
#include "cfg.h"
#include "change_times.h"
#include "selection.h"

namespace {

// The helpers let each test write rows into fi and render single rows of a view without going
// through a client request.
class ViewsTest : public BrowseTest {
protected:
    // The view row of one literal "select ..." row.
    std::string viewRow(int view, const std::string& select, int count = 0) {
        // The select runs on the temporary database and must yield exactly one row, which
        // putJAAItem then renders as one view row.
        VXSQL q;
        EXPECT_EQ(vxBeginSQL(&q, vxTMPDB, "%s;", select.c_str()), 0) << select;
        EXPECT_EQ(vxStepSQL(&q), 1) << select;
        VXPKT mp;
        int after = putJAAItem(&mp, q, view, count);
        // putJAAItem returns count + 1 when it writes a row and count when it skips one. Tying
        // that to whether mp.data is empty checks both outcomes.
        EXPECT_EQ(after, mp.data.empty() ? count : count + 1) << select;
        return mp.data;
    }
    // This is the expected art id of the picture in row n: the 'a' kind with a ".jpg" extension.
    std::string art(int64_t row) const { return id('a', row, ".jpg"); }
    // Adds an audio row (c='a', e='.mp3') with title, artist and album in p1, p2 and p3, and
    // returns its row. Every text is passed through quote. moreValues is appended right after the
    // album's closing quote, so it must begin with its own comma.
    int64_t song(const std::string& path, const std::string& title, const std::string& artist, const std::string& album,
                 const std::string& more = "", const std::string& moreValues = "") {
        return addRow("f,e,c,p1,p2,p3" + more, "'" + quote(path) + "','.mp3','a','" + quote(title) + "','" +
                                                    quote(artist) + "','" + quote(album) + "'" + moreValues);
    }
};

TEST_F(ViewsTest, ViewRowsFollowTheirRules) {
    // The two aa rows drive the art cases: the row with f=2 renders as art(1), and the row with
    // f=0 renders as "noartyet.jpg".
    doSqlExec(mt->db, "insert into aa (i,a,n,f) values (1,'x','y',2),(2,'x','z',0);");
    // v is this fixture's volume. In the cases, a volume of 0 gives "noart.jpg" even when the art
    // row exists.
    const std::string v = std::to_string(vol);
    // The 300-byte artist name shows that each array element in views 2 and 8 is cut to 255 bytes.
    const std::string long300(300, 'n');
    struct Case {
        int view;
        std::string select;
        std::string json;  // "" when the row is skipped
    } cases[] = {
        // Artists and genres; art: picture, not yet, none.
        {0, "select 'Aster Vale',2,3," + v + ",'1'", "{\"g\":\"Aster Vale\",\"a\":2,\"s\":3,\"aa\":\"" + art(1) + "\"}"},
        {0, "select 'Aster Vale',2,3," + v + ",'2'", "{\"g\":\"Aster Vale\",\"a\":2,\"s\":3,\"aa\":\"noartyet.jpg\"}"},
        {10, "select 'Folk',1,2," + v + ",null", "{\"g\":\"Folk\",\"a\":1,\"s\":2,\"aa\":\"noart.jpg\"}"},
        {10, "select 'Folk',1,2,0,'1'", "{\"g\":\"Folk\",\"a\":1,\"s\":2,\"aa\":\"noart.jpg\"}"},
        {0, "select null,1,4," + v + ",null", "{\"g\":\"#\",\"a\":1,\"s\":4,\"aa\":\"noart.jpg\"}"},
        {0, "select null,0,4," + v + ",null", ""},
        {10, "select '',0,4," + v + ",null", ""},
        // Albums: artists as one text or an array of at most 255 bytes each.
        {1, "select 'Night Drives'," + v + ",'1','2021','Mira Solen;the lights',2,'music/Night Drives'",
         "{\"g\":\"Night Drives\",\"a\":\"Mira Solen;the lights\",\"s\":2,\"aa\":\"" + art(1) +
             "\",\"y\":\"2021\",\"d\":\"music/Night Drives\",\"v\":" + v + "}"},
        {2, "select 'Night Drives'," + v + ",'1','2021','Mira Solen;" + long300 + "',2,'d'",
         "{\"g\":\"Night Drives\",\"a\":[\"Mira Solen\",\"" + long300.substr(0, 255) + "\"],\"s\":2,\"aa\":\"" +
             art(1) + "\",\"y\":\"2021\",\"d\":\"d\",\"v\":" + v + "}"},
        {1, "select null," + v + ",null,null,'Solo',1,'loose'",
         "{\"g\":\"#\",\"a\":\"Solo\",\"s\":1,\"aa\":\"noart.jpg\",\"y\":\"\",\"d\":\"loose\",\"v\":" + v + "}"},
        {2, "select null," + v + ",null,null,null,1,'loose'", ""},
        {7, "select 'Harbour Songs'," + v + ",'1','2019','Aster Vale',2,'h','1/1'",
         "{\"g\":\"Harbour Songs\",\"a\":\"Aster Vale\",\"s\":2,\"aa\":\"" + art(1) +
             "\",\"y\":\"2019\",\"d\":\"h\",\"disc\":1,\"v\":" + v + "}"},
        {8, "select 'Harbour Songs'," + v + ",'1','2019','Aster Vale',2,'h','2'",
         "{\"g\":\"Harbour Songs\",\"a\":[\"Aster Vale\"],\"s\":2,\"aa\":\"" + art(1) +
             "\",\"y\":\"2019\",\"d\":\"h\",\"v\":" + v + "}"},
        {7, "select 'Harbour Songs'," + v + ",'1','2019',null,2,'h','1'", ""},
        // Albums of one artist: never skipped; no name is "Not Classified".
        {5, "select 'Weather',1,'2020'," + v + ",'2','Ambient','loose','1'",
         "{\"a\":\"Weather\",\"s\":1,\"y\":\"2020\",\"aa\":\"noartyet.jpg\",\"g\":\"Ambient\",\"d\":\"loose\","
         "\"disc\":1,\"v\":" + v + "}"},
        {5, "select null,3,null," + v + ",null,null,'loose',null",
         "{\"a\":\"Not Classified\",\"s\":3,\"y\":\"\",\"aa\":\"noart.jpg\",\"g\":\"\",\"d\":\"loose\",\"disc\":0,"
         "\"v\":" + v + "}"},
        {5, "select '',3,null," + v + ",null,null,'loose',null",
         "{\"a\":\"Not Classified\",\"s\":3,\"y\":\"\",\"aa\":\"noart.jpg\",\"g\":\"\",\"d\":\"loose\",\"disc\":0,"
         "\"v\":" + v + "}"},
        // Video series: capped durations summed, the longest (first on a
        // tie) named, elements that do not parse or run long left out.
        {3, "select 'Trip','1x5x100x7000x.mp4,1x6x40000x8000x.mkv,1x7x1800x1x.ts,1x8xbadx1x.mp4,1x9x-3x1x.avi,1x" +
                std::string(130, '1') + "x1x1x.mp4'",
         "{\"g\":\"Trip\",\"i\":[\".f1x5.mp4\",\".f1x6.mkv\",\".f1x7.ts\",\".f1x9.avi\"],\"d\":3700,\"t\":\".f1x6.mkv\"}"},
        {4, "select null,'1x5x0x7000x.mp4'", "{\"g\":\"#\",\"i\":[\".f1x5.mp4\"],\"d\":0,\"t\":\"\"}"},
        {3, "select null,null", ""},
        // Video folders.
        {6, "select 'Trip','2x26x5.5x1677672000x7000x263x.mp4,2x27x50000x1x2x3x',dn('v/Trip/a.mp4'),2",
         "{\"g\":\"Trip\",\"l\":[{\"i\":\".f2x1a.mp4\",\"m\":1677672000,\"d\":5.5,\"c\":263},"
         "{\"i\":\".f2x1b\",\"m\":1,\"d\":1800,\"c\":3}],\"d\":\"v/Trip\",\"v\":2}"},
        {9, "select null,'2x1ax1x1x1x1x.mp4',null,2", "{\"g\":\"#\",\"l\":[],\"d\":\"\",\"v\":2}"},
    };
    // In view 3, the durations of the parsed elements are 100, 40000, 1800 and -3. They add up as
    // 100+1800+1800+0 = 3700, which fits a clamp to 0..1800. The 40000 element ties with 1800
    // after the clamp and comes first, so it is named in "t". In view 6, rows 26 and 27 appear as
    // hex 1a and 1b.
    for (const auto& c : cases) EXPECT_EQ(viewRow(c.view, c.select), c.json) << c.view << ": " << c.select;
    // Every row after the first is preceded by ",".
    EXPECT_EQ(viewRow(10, "select 'Folk',1,2,0,null", 3), ",{\"g\":\"Folk\",\"a\":1,\"s\":2,\"aa\":\"noart.jpg\"}");
}

// Three songs give table 1 three rows. Asking with t=0 returns only the current time and handle 1,
// with no count. Asking with that time builds the table and reports c=3. A repeat of the same
// request then omits c.
TEST_F(ViewsTest, CategoryTableIsRebuiltAsideWhileAPageIsRead) {
    for (int n = 0; n < 3; ++n) song("m/" + std::to_string(n) + ".mp3", "T", "A", "Al");
    uint32_t changed = audioModTime();
    ASSERT_GT(changed, 0u);
    Json::Value shortReply = json("jph", "c=a&t=0");
    EXPECT_EQ(shortReply["t"].asUInt(), changed);
    EXPECT_EQ(shortReply["h"].asUInt(), 1u);
    EXPECT_FALSE(shortReply.isMember("c"));

    Json::Value built = json("jph", "c=a&t=" + std::to_string(changed));
    EXPECT_EQ(built["c"].asInt(), 3);
    EXPECT_TRUE(built.isMember("a"));
    // The client's copy is current now.
    EXPECT_FALSE(json("jph", "c=a&t=" + std::to_string(changed)).isMember("c"));

    // A reader in the middle of table 1 while the class changes and the
    // table is rebuilt: it reads the old rows to the end, the next reader
    // the new ones.
    VXSQL reader;
    // This reader steps one row of the current t1 before the rebuild, so it still holds the old
    // table mid-read.
    ASSERT_EQ(vxBeginSQL(&reader, vxTMPDB, "select f from t1;"), 0);
    ASSERT_EQ(vxStepSQL(&reader), 1);
    song("m/new.mp3", "T", "A", "Al");
    phAudioMod(changed + 5);
    Json::Value rebuilt = json("jph", "c=a&t=" + std::to_string(changed));
    EXPECT_EQ(rebuilt["c"].asInt(), 4) << rebuilt;
    EXPECT_EQ(rebuilt["t"].asUInt(), changed + 5);
    int rest = 0;
    while (vxStepSQL(&reader) == 1) ++rest;
    EXPECT_EQ(rest, 2);
    vxEndSQL(&reader);
    // Handle 1 now reaches the rebuilt table, which includes the new song.
    EXPECT_EQ(json("jmr", "h=1")["f"].size(), 4u);
    // The old table went once nobody read it.
    json("jph", "c=a&t=" + std::to_string(changed));
    int64_t tables = 0;
    doSqlCount(vxTMPDB, &tables, "select count(*) from sqlite_temp_master where type='table' and name like 't1%%';");
    EXPECT_EQ(tables, 1);
    // The stored copy is the time the table reflects.
    EXPECT_EQ(getVXCfgUInt32("tha", 0), changed + 5);
}

TEST_F(ViewsTest, ClientTextNeverLeavesItsPlaceInTheStatement) {
    song("m/1.mp3", "One", "O'Brien", "Irish");
    song("m/2.mp3", "Two", "Other", "Else");
    phAudioMod(audioModTime() + 1);
    // The bumped audio time makes this jph build the category table over both songs.
    ASSERT_EQ(json("jph", "c=a&t=1")["c"].asInt(), 2);
    // The artist of view 5 is quoted: a quote is part of the name.
    Json::Value albums = json("jaa", "h=1&a=5&n=" + std::string("O%27Brien"));
    ASSERT_EQ(albums["l"].size(), 1u) << albums;
    EXPECT_EQ(albums["l"][0]["a"].asString(), "Irish");
    // A name shaped to close the quote and add an always-true condition matches no artist, so no
    // album comes back.
    EXPECT_EQ(json("jaa", "h=1&a=5&n=x%27%20or%20%271%27%3D%271")["l"].size(), 0u);

    struct Case {
        const char* command;
        std::string query;
        int code;
    } cases[] = {
        {"jag", "h=1&f=f1(f)%20from%20t1%20union%20select%201,sqlite_version()", -31},
        {"jag", "h=1&f=load_extension(%27x%27)", -31},
        {"jtg", "h=1&f=m,%27unixepoch%27)),(select%20group_concat(name)%20from%20sqlite_temp_master", -31},
        {"jtg", "h=1&s=1%3D1);drop%20table%20fi;--", -31},
        {"jmr", "h=1&s=p2%20in%20(select%20name%20from%20sqlite_temp_master)", -31},  // refused words
        {"jmr", "h=1&s=length(readfile(%27/etc/passwd%27))>0", -31},                   // not an allowed function
        {"jmr", "h=1&s=@q.m", -31},
        {"jaa", "h=1&a=11", -12},
        {"jaa", "h=1&a=15", -12},
        {"jaa", "h=1&a=16", -20},
        {"jaa", "h=1&a=5", -20},
        {"jaa", "h=0&a=0", -20},
        {"jaa", "h=99&a=0", -33},
        {"jaap", "h=99&a=0", -33},
        {"jaap", "h=1&a=11", -20},
        {"jmr", "h=99", -33},
        {"jmr", "", -20},
        {"jtg", "h=99", -33},
        {"jag", "h=99", -33},
        {"jsi", "s=name%20from%20the%20selection", -20},
        {"jsi", "s=c%3D%27a%27;%20delete%20fi", -31},
        {"jph", "c=x&t=1", -20},
        {"jph", "", -20},
    };
    // -31 answers expressions with refused words or functions, -33 answers handle 99, and -20
    // answers missing or wrong arguments, as the cases list them.
    for (const auto& c : cases) {
        Json::Value r = json(c.command, c.query);
        EXPECT_EQ(r["s"].asInt(), c.code) << c.command << "?" << c.query << ": " << r;
    }
    // fi still holds both rows, so none of the drop or delete texts ran as a statement.
    int64_t rows = 0;
    doSqlCount(vxTMPDB, &rows, "select count(*) from fi;");
    EXPECT_EQ(rows, 2);
}

// c is a time to live and m caps the records returned. A handle is kept only when c is nonzero and
// matches remain beyond what was returned. For example, c=600&m=5 returns 5 of 12 with a handle,
// while m=20 returns all 12 and keeps none.
TEST_F(ViewsTest, SearchTablesKeepTheirHandleOnlyWhileRowsRemain) {
    for (int n = 0; n < 12; ++n) addFile("notes/n" + std::to_string(n) + ".txt", 'o');
    addFile("other.txt", 'o');
    const std::string s = "s=f%20like%20%27notes/%25%27";
    struct Case {
        std::string query;
        unsigned records;
        bool handle;
    } cases[] = {
        {s + "&c=0", 12, false},
        {s + "&c=0&m=5", 12, false},  // "m" counts only with a time to live
        {s + "&c=600&m=5", 5, true},
        {s + "&c=600&m=20", 12, false},
        {s + "&c=600", 0, true},
        {"s=f%3D%27none%27&c=600", 0, false},
    };
    for (const auto& c : cases) {
        Json::Value r = json("jsi", c.query + "&d=1");
        EXPECT_EQ(r["f"].size(), c.records) << c.query << r;
        EXPECT_EQ(r.isMember("h"), c.handle) << c.query << r;
        if (!c.handle) continue;
        // c counts all 12 matches even when fewer records came back.
        EXPECT_EQ(r["c"].asInt(), 12) << c.query;
        // The kept table pages with jmr, filtered by date.
        std::string h = "h=" + r["h"].asString();
        Json::Value page = json("jmr", h + "&l=5");
        EXPECT_EQ(page["f"].size(), 5u);
        EXPECT_EQ(page["c"].asInt(), 12);
        // Offset 10 with limit 5 leaves 2 of the 12 rows, and this later page carries no count.
        page = json("jmr", h + "&l=5&o=10");
        EXPECT_EQ(page["f"].size(), 2u);
        EXPECT_FALSE(page.isMember("c"));
        // All twelve files match year 2023, and the next check matches month 2023-03, so their m
        // times fall in that month.
        EXPECT_EQ(json("jmr", h + "&s=@y.m%3D%272023%27")["f"].size(), 12u);
        EXPECT_EQ(json("jmr", h + "&s=@y.m%3D%272011%27")["f"].size(), 0u);
        EXPECT_EQ(json("jmr", h + "&s=@m.m%3D%272023-03%27&l=3")["c"].asInt(), 12);
    }
}

// j holds 65536 plus the orientation shifted left by 21. For example, o=3 gives 65536 + 6291456 =
// 6356992.
TEST_F(ViewsTest, DateAndExpressionGroups) {
    // Two months of pictures, orientations in bits 21-22 of j.
    struct Pic {
        const char* path;
        int64_t m;
        int o;
    } pics[] = {
        {"p/a.jpg", 1625000000, 0},  // 2021-06-29
        {"p/b.jpg", 1626000000, 1},  // 2021-07-11
        {"p/c.jpg", 1626100000, 3},  // 2021-07-12
        {"p/d.jpg", 1626200000, 2},
    };
    std::vector<int64_t> rows;
    for (const Pic& p : pics)
        rows.push_back(addRow("f,e,c,m,j", std::string("'") + p.path + "','.jpg','i'," + std::to_string(p.m) + "," +
                                               std::to_string(65536 + (int64_t{p.o} << 21))));
    phImageMod(imageModTime() + 1);
    ASSERT_EQ(json("jph", "c=i&t=1")["c"].asInt(), 4);
    // g=m groups by month, newest first. t=2 limits each group's member list to 2, while c still
    // counts all 3 July pictures.
    Json::Value months = json("jtg", "h=3&g=m&t=2");
    ASSERT_EQ(months["l"].size(), 2u) << months;
    EXPECT_EQ(months["l"][0]["g"].asString(), "2021-07");
    EXPECT_EQ(months["l"][0]["c"].asInt(), 3);
    ASSERT_EQ(months["l"][0]["l"].size(), 2u);
    // The listed members may be any two of the three July rows, so each one is looked up by id
    // rather than by position.
    std::map<std::string, int> july = {{id('f', rows[1]), 1}, {id('f', rows[2]), 3}, {id('f', rows[3]), 2}};
    for (const auto& member : months["l"][0]["l"]) {
        ASSERT_TRUE(july.count(member["i"].asString())) << member;
        EXPECT_EQ(member["o"].asInt(), july[member["i"].asString()]) << member;
    }
    EXPECT_EQ(months["l"][1]["g"].asString(), "2021-06");
    // With o=a and no t, the single 2021 group comes back without a member list.
    Json::Value oldest = json("jtg", "h=3&g=y&o=a");
    ASSERT_EQ(oldest["l"].size(), 1u);
    EXPECT_EQ(oldest["l"][0]["g"].asString(), "2021");
    EXPECT_FALSE(oldest["l"][0].isMember("l"));
    // m<1626000000 keeps only p/a.jpg, so one group remains.
    EXPECT_EQ(json("jtg", "h=3&s=m%3C1626000000")["l"].size(), 1u);

    Json::Value letters = json("jag", "h=3&o=a");
    ASSERT_EQ(letters["l"].size(), 4u) << letters;
    EXPECT_EQ(letters["l"][0]["g"].asString(), "A");
    EXPECT_EQ(letters["l"][0]["c"].asInt(), 1);
    // f=m groups on the raw time, and the first group is the latest time, 1626200000.
    Json::Value byTime = json("jag", "h=3&f=m");
    EXPECT_EQ(byTime["l"][0]["g"].asInt64(), 1626200000);
}

// Five artists plus a sixth song whose artist text joins two of them.
TEST_F(ViewsTest, KeptViewsPageAndAnEmptyOneKeepsNothing) {
    for (int n = 0; n < 5; ++n) song("m/" + std::to_string(n) + ".mp3", "T", "Artist " + std::to_string(n), "Al");
    song("m/f.mp3", "T", "Artist 1 featuring Artist 2", "Al");
    phAudioMod(audioModTime() + 1);
    ASSERT_EQ(json("jph", "c=a&t=1")["c"].asInt(), 6);
    Json::Value kept = json("jaa", "h=1&a=0&p=300");
    ASSERT_EQ(kept["c"].asInt(), 5) << kept;  // the "featuring" name is no artist of its own
    std::string h = "h=" + kept["h"].asString();
    // Offset 2 with limit 2 on the ascending kept view gives the third and fourth artists,
    // starting with "Artist 2".
    Json::Value page = json("jaap", h + "&a=0&l=2&o=2");
    ASSERT_EQ(page["l"].size(), 2u);
    EXPECT_EQ(page["l"][0]["g"].asString(), "Artist 2");
    EXPECT_EQ(json("jaap", h + "&a=0")["l"].size(), 5u);
    Json::Value desc = json("jaa", "h=1&a=0&o=d");
    EXPECT_EQ(desc["l"][0]["g"].asString(), "Artist 4");
    // Its track still counts with its album.
    Json::Value albums = json("jaa", "h=1&a=1");
    ASSERT_EQ(albums["l"].size(), 1u);
    EXPECT_EQ(albums["l"][0]["s"].asInt(), 6);

    // A view of an empty selection is not kept: handle 0.
    uint32_t empty = allocTmpTable("t", 600);
    ASSERT_EQ(doSqlExec(vxTMPDB, "create temp table t%u as select * from fi where 0;", empty), 0);
    Json::Value emptyView = json("jaa", "h=" + std::to_string(empty) + "&a=1&p=300");
    EXPECT_EQ(emptyView["h"].asInt(), 0);
    EXPECT_EQ(emptyView["c"].asInt(), 0);
}

}  // namespace
