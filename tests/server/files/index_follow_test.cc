// The index after a rename or move: the moved row and every row below it
// take the new path in both tables, and nothing else does.
#include "index_follow.h"

#include <map>

#include "files_fixture.h"

namespace {

class IndexFollowTest : public FilesTest {
protected:
    std::vector<std::pair<std::string, std::string>> library() override { return {}; }

    std::map<int64_t, std::string> rows(sqlite3* db, const std::string& where = "") {
        std::map<int64_t, std::string> out;
        VXSQL q;
        if (vxBeginSQL(&q, db, "select i,f from fi %s;", where.c_str()) != 0) return out;
        while (vxStepSQL(&q) == 1)
            if (*q.text(1)) out[q.i64(0)] = q.text(1);
        return out;
    }
};

TEST_F(IndexFollowTest, PrefixRewriteMovesExactlyTheTreeBelow) {
    VXMountRef mt = findVXMount(volNo);
    const char* paths[] = {"A", "A/x", "A/x/deep", "AB", "AB/y", "A%", "A%/z", "A_", "A_/z", "A*", "A*/w",
                           "B/A", "B/A/q", "\xc3\x84", "\xc3\x84/u", "Z/stale"};
    for (const char* p : paths) {
        doSqlExec(mt->db, "insert into fi (v,f,c) values (%u,'%Q','u');", volNo, p);
        doUpdateMaster("insert into fi (i,v,f,c) values (%Ld,%u,'%Q','u');", vxLastInsertRowId(mt->db), volNo, p);
    }
    // Another volume's rows of the same paths stay in the combined table.
    doUpdateMaster("insert into fi (i,v,f,c) values (1,%u,'A/x','u');", volNo + 1);
    std::map<int64_t, std::string> before = rows(mt->db);

    struct Step {
        std::string from, to;
        std::map<std::string, std::string> moved;  // old path -> new path
    } steps[] = {
        {"A", "Z", {{"A", "Z"}, {"A/x", "Z/x"}, {"A/x/deep", "Z/x/deep"}}},
        {"A%", "P%", {{"A%", "P%"}, {"A%/z", "P%/z"}}},
        {"A_", "Q", {{"A_", "Q"}, {"A_/z", "Q/z"}}},
        {"A*", "B/A*", {{"A*", "B/A*"}, {"A*/w", "B/A*/w"}}},
        {"\xc3\x84", "\xc3\x96x", {{"\xc3\x84", "\xc3\x96x"}, {"\xc3\x84/u", "\xc3\x96x/u"}}},
    };
    std::map<int64_t, std::string> expected = before;
    for (const Step& s : steps) {
        ASSERT_TRUE(moveRows(mt.get(), s.from, s.to)) << s.from;
        for (auto& [row, path] : expected)
            if (s.moved.count(path)) path = s.moved.at(path);
    }
    // "Z/stale" claimed a name that was free on disk: it went with the first move.
    for (auto it = expected.begin(); it != expected.end();)
        it = it->second == "Z/stale" ? expected.erase(it) : std::next(it);
    EXPECT_EQ(rows(mt->db), expected);
    EXPECT_EQ(rows(vxTMPDB, "where v=" + std::to_string(volNo)), expected);
    EXPECT_EQ(rows(vxTMPDB, "where v=" + std::to_string(volNo + 1)), (std::map<int64_t, std::string>{{1, "A/x"}}));
}

}  // namespace
