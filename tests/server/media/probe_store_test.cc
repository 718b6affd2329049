// The probe record survives its trip through a video's fi row.
#include "probe_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "sql.h"

namespace {

// Every field gets a distinct value that differs from the initialised one, so a field the store
// drops, swaps or truncates fails its own comparison below.
FFmpegInfo sample() {
    FFmpegInfo i;
    // Starting from the initialised record keeps any field not assigned here from holding
    // indeterminate bytes that would then go into the SQL text.
    initFFmpegInfo(i);
    i.duration = 3725;
    i.start = 1;
    i.bitrate = kFFmpegUnknownBitrate;  // stored as "-1" and read back whole
    std::strcpy(i.videoCodec, "h264");
    std::strcpy(i.videoFmt, "yuv420p");
    i.width = 1280;
    i.height = 720;
    i.ar_x = 16;
    i.ar_y = 9;
    i.fps = 29.97;
    i.tbr = 25;
    i.tbn = 90;
    i.tbc = 59.94;
    std::strcpy(i.audioCodec, "it's");  // a quote must survive the SQL text
    i.audioFrequency = 48000;
    i.channels = 2;
    i.sbits = 16;
    i.videoBitrate = 2500;
    i.audioBitrate = 128;
    i.videoMap = 0;
    i.audioMap = 2;
    i.mediaCap = 0x02000100;
    i.audioCount = 2;
    i.audioIndex = 0x21;
    i.subtitleCount = 3;
    return i;
}

TEST(ProbeStore, RoundTripThroughTheStoredColumns) {
    // The process id in the folder name keeps test processes running at the same time from sharing
    // one database file.
    std::string dir = std::string(BRENLA_TEST_TMP) + "/probe_store_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    sqlite3* db = vxOpenDB(dir + "/ls");
    ASSERT_NE(db, nullptr);
    // Dropping first means a table left by an earlier run cannot change the layout or row numbers
    // that the test relies on.
    doSqlExec(db, "drop table if exists fi;");
    ASSERT_EQ(doSqlExec(db,
                        "create table fi (i integer primary key autoincrement, v int, f text, e text, s int, m int, "
                        "b int, c text, k text, a text, r int default 0, p1 text, p2 text, p3 text, p4 text, "
                        "p5 text, p6 text, p7 text, p8 text, p9 text, pa text, pb text, pc text, pd text, pe text, "
                        "pf text, pg text, ph text, pi text, pj text, pk text, pl text, pm text, pn text, po text, "
                        "pp text, j int default 0);"),
              0);
    // Row 1 receives the probe values; row 2 keeps NULL in every probe column for the empty-record
    // check at the end.
    ASSERT_EQ(doSqlExec(db, "insert into fi (v,f,c) values (1,'a.mp4','v'),(1,'b.mp4','v');"), 0);
    FFmpegInfo in = sample();
    // The generated text goes after "set" through a printf-style %s, so the quote in audioCodec
    // reaches SQLite only in the escaped form ffmpegInfoSetColumns produces.
    ASSERT_EQ(doSqlExec(db, "update fi set %s where i=1;", ffmpegInfoSetColumns(in).c_str()), 0);

    VXSQL q;
    ASSERT_EQ(vxBeginSQL(&q, db, "select * from fi order by i;"), 0);
    // The "order by i" guarantees that the filled row 1 is stepped to first.
    ASSERT_EQ(vxStepSQL(&q), 1);
    FFmpegInfo out;
    // A return of 1 marks a row that held probe data.
    EXPECT_EQ(getFFMPegInfoFromSQL(q, out), 1);
    EXPECT_EQ(out.duration, in.duration);
    EXPECT_EQ(out.start, in.start);
    EXPECT_EQ(out.bitrate, in.bitrate);
    EXPECT_STREQ(out.videoCodec, in.videoCodec);
    EXPECT_STREQ(out.videoFmt, in.videoFmt);
    EXPECT_EQ(out.width, in.width);
    EXPECT_EQ(out.height, in.height);
    EXPECT_EQ(out.ar_x, in.ar_x);
    EXPECT_EQ(out.ar_y, in.ar_y);
    // Doubles such as 29.97 pass through a text column, so they are compared within a few units in
    // the last place rather than bit for bit.
    EXPECT_DOUBLE_EQ(out.fps, in.fps);
    EXPECT_DOUBLE_EQ(out.tbr, in.tbr);
    EXPECT_DOUBLE_EQ(out.tbn, in.tbn);
    EXPECT_DOUBLE_EQ(out.tbc, in.tbc);
    EXPECT_STREQ(out.audioCodec, in.audioCodec);
    EXPECT_EQ(out.audioFrequency, in.audioFrequency);
    EXPECT_EQ(out.channels, in.channels);
    EXPECT_EQ(out.sbits, in.sbits);
    EXPECT_EQ(out.videoBitrate, in.videoBitrate);
    EXPECT_EQ(out.audioBitrate, in.audioBitrate);
    EXPECT_EQ(out.videoMap, in.videoMap);
    EXPECT_EQ(out.audioMap, in.audioMap);
    EXPECT_EQ(out.mediaCap, in.mediaCap);
    EXPECT_EQ(out.audioCount, in.audioCount);
    EXPECT_EQ(out.audioIndex, in.audioIndex);
    EXPECT_EQ(out.subtitleCount, in.subtitleCount);

    // A row the probe never filled (NULL columns) reads as an empty record.
    ASSERT_EQ(vxStepSQL(&q), 1);
    // The output still holds row 1's values here, so the zero height and empty codec prove the
    // reader clears the record rather than leaving old fields in place.
    EXPECT_EQ(getFFMPegInfoFromSQL(q, out), 0);
    EXPECT_EQ(out.height, 0u);
    EXPECT_STREQ(out.videoCodec, "");
    vxEndSQL(&q);
    vxCloseDB(db);
}

}  // namespace
