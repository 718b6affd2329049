// The item record of each class at each detail level, the property mask, the
// album-art member and the row helpers.
#include "item_record.h"

#include "browse_fixture.h"
#include "paths.h"

namespace {

// Checks the JSON record that putFIItem writes for a fi row, member by member and at several
// detail levels, and also checks the helpers that read a row's duration, album art and path. Rows
// come from the fixture's addRow and addFile. record reads a whole row back from the volume
// database and renders it, and onRow hands the stepped statement to a callback so each helper can
// run on it.
class ItemRecordTest : public BrowseTest {
protected:
    // Renders the single matching row at the given detail into a fresh packet and returns the
    // packet's text.
    std::string record(int64_t row, uint32_t detail) {
        VXSQL q;
        EXPECT_EQ(vxBeginSQL(&q, mt->db, "select * from fi where i=%Ld;", row), 0);
        EXPECT_EQ(vxStepSQL(&q), 1) << row;
        VXPKT mp;
        putFIItem(&mp, q, detail, mt.get());
        return mp.data;
    }
    template <typename F>
    auto onRow(int64_t row, F f) {
        VXSQL q;
        vxBeginSQL(&q, mt->db, "select * from fi where i=%Ld;", row);
        EXPECT_EQ(vxStepSQL(&q), 1);
        return f(q);
    }
    std::string v() const { return "\"v\":\"" + std::to_string(vol) + "\""; }
};

TEST_F(ItemRecordTest, MembersInOrderForEachClassAndDetail) {
    // This album row gets row number 1 and art state 1, so the song, whose pi is '1', gets aa set
    // to id('a', 1, ".jpg").
    doSqlExec(mt->db, "insert into aa (a,n,f) values ('Harbour Songs','Aster Vale',1);");
    int64_t folder = addFile("music", 'd');
    int64_t song = addRow("f,e,s,m,c,r,p1,p2,pb,pi,j",
                          "'music/01 \"Morning\".mp3','.mp3',1000,1677672000,'a',2,'Morning','Aster Vale','3','1',32768");
    int64_t video = addRow("f,e,s,m,c,p1,p6,p7,a,k,j",
                           "'video/clip.mp4','.mp4',7000,1677672001,'v','5','320','240','clip','kw',65543");
    int64_t photo = addRow("f,e,s,m,c,p1,p4,j",
                           "'photos/IMG_0002.jpg','.jpg',130000,1677672002,'i','1600 x 1200','1627841130',4259840");
    // The upload's p1 and k show that class p never writes properties, while k still appears at
    // detail 2.
    int64_t upload = addFile("up/part.bin", 'p', ",p1,k", ",'hidden','note'");
    // "w" counts the bytes of the upload's partial file, not of an older file of that name.
    std::filesystem::create_directories(std::filesystem::path(partialUploadPath(mt->mntPt, upload)).parent_path());
    std::ofstream(partialUploadPath(mt->mntPt, upload)) << "abc";
    // An empty class is written as "u".
    int64_t unclassed = addRow("f,e,s,m,c", "'odd.xyz','.xyz',1,2,''");

    // A head holds the members written from detail 1 up. Detail 2 appends p, and the video at
    // detail 3 also appends k and then a.
    const std::string folderHead = "{\"f\":\"music\",\"c\":\"d\",\"s\":4,\"m\":1677672000," + v() + ",\"i\":\"" +
                                   id('d', folder) + "\",\"r\":0,\"j\":0,\"o\":0";
    const std::string songHead = "{\"f\":\"music/01 \\\"Morning\\\".mp3\",\"c\":\"a\",\"s\":1000,\"m\":1677672000," +
                                 v() + ",\"i\":\"" + id('f', song, ".mp3") +
                                 "\",\"r\":2,\"j\":32768,\"o\":0,\"aa\":\"" + id('a', 1, ".jpg") + "\"";
    const std::string videoHead = "{\"f\":\"video/clip.mp4\",\"c\":\"v\",\"s\":7000,\"m\":1677672001," + v() +
                                  ",\"i\":\"" + id('f', video, ".mp4") + "\",\"r\":0,\"j\":65543,\"o\":0";
    // The photo's j of 4259840 is 65536 plus 2<<21. Its record splits that into j 65536 and o 2,
    // the same layout the rotation test writes.
    const std::string photoHead = "{\"f\":\"photos/IMG_0002.jpg\",\"c\":\"i\",\"s\":130000,\"m\":1677672002," + v() +
                                  ",\"i\":\"" + id('f', photo, ".jpg") + "\",\"r\":0,\"j\":65536,\"o\":2";
    const std::string uploadHead = "{\"f\":\"up/part.bin\",\"c\":\"p\",\"s\":4,\"m\":1677672000," + v() +
                                   ",\"i\":\"" + id('f', upload, ".bin") + "\",\"r\":0,\"j\":0,\"o\":0,\"w\":3";
    // Detail 0 gives only f, v and i. Detail 9 gives the song's detail-2 record with a newline in
    // front of it.
    struct Case {
        int64_t row;
        uint32_t detail;
        std::string expected;
    } cases[] = {
        {folder, 0, "{\"f\":\"music\"," + v() + ",\"i\":\"" + id('d', folder) + "\"}"},
        {song, 0, "{\"f\":\"music/01 \\\"Morning\\\".mp3\"," + v() + ",\"i\":\"" + id('f', song, ".mp3") + "\"}"},
        {folder, 1, folderHead + "}"},
        {folder, 2, folderHead + ",\"p\":{}}"},
        {song, 1, songHead + "}"},
        {song, 2, songHead + ",\"p\":{\"p1\":\"Morning\",\"p2\":\"Aster Vale\",\"pb\":\"3\",\"pi\":\"1\"}}"},
        {song, 9, "\n" + songHead + ",\"p\":{\"p1\":\"Morning\",\"p2\":\"Aster Vale\",\"pb\":\"3\",\"pi\":\"1\"}}"},
        {video, 1, videoHead + "}"},
        {video, 3, videoHead + ",\"p\":{\"p1\":\"5\",\"p6\":\"320\",\"p7\":\"240\"},\"k\":\"kw\",\"a\":\"clip\"}"},
        {photo, 1, photoHead + "}"},
        {photo, 2, photoHead + ",\"p\":{\"p1\":\"1600 x 1200\",\"p4\":\"1627841130\"}}"},
        // An upload shows the bytes on disk and never its properties.
        {upload, 1, uploadHead + "}"},
        {upload, 2, uploadHead + ",\"k\":\"note\"}"},
        {unclassed, 1, "{\"f\":\"odd.xyz\",\"c\":\"u\",\"s\":1,\"m\":2," + v() + ",\"i\":\"" +
                           id('f', unclassed, ".xyz") + "\",\"r\":0,\"j\":0,\"o\":0}"},
    };
    for (const auto& c : cases) EXPECT_EQ(record(c.row, c.detail), c.expected) << c.row << " at " << c.detail;
    // Listings read only the columns a record at their detail needs: the
    // same record, whatever the row.
    for (const auto& c : cases) {
        VXSQL q;
        // fiColumns(detail) narrows the select to the columns that detail reads, and the record
        // must come out the same.
        ASSERT_EQ(vxBeginSQL(&q, mt->db, "select %s from fi where i=%Ld;", fiColumns(c.detail), c.row), 0);
        ASSERT_EQ(vxStepSQL(&q), 1);
        VXPKT mp;
        putFIItem(&mp, q, c.detail, mt.get());
        EXPECT_EQ(mp.data, c.expected) << c.row << " at " << c.detail;
    }

    // An upload whose partial file is gone leaves "w" out.
    std::filesystem::remove(partialUploadPath(mt->mntPt, upload));
    // Cutting the last six characters removes ,"w":3 from the head.
    EXPECT_EQ(record(upload, 1), uploadHead.substr(0, uploadHead.size() - 6) + "}");
}

// Properties p1 to pp, numbered 1 to 25, each hold their own name, so the names found show which
// properties a detail value lets through. With bit 31 set, the low bits hide every property whose
// number shares a bit with them. For example, 2147483650 is bit 31 plus 2, which hides 2, 3, 6, 7
// and so on, and 2147483664 carries 16, which hides pg (16) through pp (25).
TEST_F(ItemRecordTest, PropertyMaskLeavesOutNumbersThatShareABitWithIt) {
    std::string columns = "f,c", values = "'all.mp3','a'";
    const char* names[] = {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9", "pa", "pb", "pc", "pd",
                           "pe", "pf", "pg", "ph", "pi", "pj", "pk", "pl", "pm", "pn", "po", "pp"};
    for (const char* n : names) {
        columns += std::string(",") + n;
        values += std::string(",'") + n + "'";
    }
    int64_t row = addRow(columns, values);
    auto shown = [&](uint32_t detail) {
        std::string r = record(row, detail), out;
        for (const char* n : names)
            if (r.find(std::string("\"") + n + "\":") != std::string::npos) out += std::string(n) + " ";
        return out;
    };
    struct Case {
        uint32_t detail;
        std::string shown;
    } cases[] = {
        {2, "p1 p2 p3 p4 p5 p6 p7 p8 p9 pa pb pc pd pe pf pg ph pi pj pk pl pm pn po pp "},
        {2147483648u, "p1 p2 p3 p4 p5 p6 p7 p8 p9 pa pb pc pd pe pf pg ph pi pj pk pl pm pn po pp "},
        {2147483649u, "p2 p4 p6 p8 pa pc pe pg pi pk pm po "},  // odd numbers share bit 1
        {2147483650u, "p1 p4 p5 p8 p9 pc pd pg ph pk pl po pp "},
        {2147483664u, "p1 p2 p3 p4 p5 p6 p7 p8 p9 pa pb pc pd pe pf "},  // 16 and up
        {2147483679u, ""},
        {1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(c.detail), c.shown) << c.detail;
    EXPECT_NE(record(row, 2147483679u).find("\"p\":{}"), std::string::npos);
}

// null or '0' gives noart.jpg, and a missing album row gives noartyet.jpg. Row 4's state of 35 has
// 3 in its low four bits, so its two counted failures still leave its picture id shown.
TEST_F(ItemRecordTest, AlbumArtFollowsTheArtState) {
    // Art states: 0 not fetched, 1-14 a picture, 15 none; bits 4-7 count failures.
    doSqlExec(mt->db, "insert into aa (i,a,n,f) values (1,'a','n',0),(2,'b','n',2),(3,'c','n',15),(4,'d','n',35);");
    struct Case {
        const char* pi;
        std::string aa;
    } cases[] = {
        {"null", "noart.jpg"},
        {"'0'", "noart.jpg"},
        {"'1'", "noartyet.jpg"},
        {"'2'", id('a', 2, ".jpg")},
        {"'3'", "noartyet.jpg"},
        {"'4'", id('a', 4, ".jpg")},
        {"'99'", "noartyet.jpg"},  // no such album row
    };
    int n = 0;
    for (const auto& c : cases) {
        int64_t row = addRow("f,c,pi", "'s" + std::to_string(++n) + ".mp3','a'," + c.pi);
        EXPECT_NE(record(row, 1).find(",\"aa\":\"" + c.aa + "\"}"), std::string::npos) << c.pi << record(row, 1);
    }
    // albumArtAvailable gives 1 for a mounted volume's row with a picture, and 0 for an unmounted
    // volume or for row 0.
    EXPECT_EQ(albumArtAvailable(vol, 2), 1);
    EXPECT_EQ(albumArtAvailable(vol + 1, 2), 0);  // not mounted
    EXPECT_EQ(albumArtAvailable(vol, 0), 0);
}

TEST_F(ItemRecordTest, DurationAndListablePathOfARow) {
    struct Case {
        const char* columns;
        const char* values;
        double video, audio;
    } cases[] = {
        {"f,c,p1,pb", "'a','v','610.048','9'", 610.048, 9},
        {"f,c,p1,pb", "'b','a','abc','187'", 0, 187},
        {"f,c,p1,pb", "'c','v','-5','0'", 0, 0},
        {"f,c", "'d','v'", 0, 0},
    };
    for (const auto& c : cases) {
        int64_t row = addRow(c.columns, c.values);
        // true reads p1 as the video length and false reads pb as the audio length. Text that
        // isn't a number, a negative value and an unset column all give 0.
        EXPECT_DOUBLE_EQ(onRow(row, [](VXSQL& q) { return getFIDuration(q, true); }), c.video) << c.values;
        EXPECT_DOUBLE_EQ(onRow(row, [](VXSQL& q) { return getFIDuration(q, false); }), c.audio) << c.values;
    }
    // A null or empty f and valid UTF-8 pass with 0; a control byte, or a byte that is not valid
    // UTF-8, gives -1.
    struct PathCase {
        const char* f;
        int result;
    } paths[] = {{"null", 0}, {"''", 0}, {"'Caf\xC3\xA9.mp3'", 0}, {"'bad\x01.mp3'", -1}, {"'\xE9t\xE9.mp3'", -1}};
    for (const auto& p : paths) {
        int64_t row = addRow("c,f", std::string("'u',") + p.f);
        EXPECT_EQ(onRow(row, [](VXSQL& q) { return checkFIPathJSON(q); }), p.result) << p.f;
    }
}

}  // namespace
