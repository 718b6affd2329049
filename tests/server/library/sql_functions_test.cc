/*
 * Runs each SQL function that vxAddSqliteExt registers on a fresh database. Each call is a one-row
 * select with the argument bound as ?1, and eval reduces the result to a short tagged string
 * compared against a table. Further tests check that a wrong number of arguments yields NULL, and
 * that ordering by ao puts letters first, then digits, then everything else.
 */
#include "sql_functions.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <variant>
#include <vector>

#include "scratch_dir.h"
#include "sql.h"

namespace {

// Kept distinct from std::string so the variant selects the binding. A Null binds nothing, and
// SQLite reads an unbound parameter as NULL.
struct Null {};
struct Blob {
    std::string bytes;
};
using Value = std::variant<Null, int64_t, std::string, Blob>;

class SqlFunctionsTest : public ::testing::Test {
protected:
    // Each test gets its own database file in a fresh scratch folder. An ASSERT failure here stops
    // the test before any query runs.
    void SetUp() override {
        db = vxOpenDB(makeScratchDir() + "/ls");
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(vxAddSqliteExt(db), SQLITE_OK);
    }
    void TearDown() override { vxCloseDB(db); }

    // The result of "select <call>" with ?1 bound to arg: "NULL", "i:<n>" or "t:<text>".
    std::string eval(const std::string& call, const Value& arg) {
        // A prepare failure or a step that yields no row comes back as "error:" text, so a table
        // case fails with the SQLite message instead of crashing.
        sqlite3_stmt* st = nullptr;
        std::string sql = "select " + call + ";";
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            return std::string("error:") + sqlite3_errmsg(db);
        if (auto* n = std::get_if<int64_t>(&arg)) sqlite3_bind_int64(st, 1, *n);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the bound value does not depend on arg
        // outliving the statement.
        if (auto* s = std::get_if<std::string>(&arg))
            sqlite3_bind_text(st, 1, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
        if (auto* b = std::get_if<Blob>(&arg))
            sqlite3_bind_blob(st, 1, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_TRANSIENT);
        std::string out;
        if (sqlite3_step(st) != SQLITE_ROW) {
            out = std::string("error:") + sqlite3_errmsg(db);
        } else if (sqlite3_column_type(st, 0) == SQLITE_NULL) {
            out = "NULL";
        } else if (sqlite3_column_type(st, 0) == SQLITE_INTEGER) {
            out = "i:" + std::to_string(sqlite3_column_int64(st, 0));
        } else {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            // The length comes from sqlite3_column_bytes after the text call, so embedded NUL
            // bytes are kept instead of cutting the string.
            out = "t:" + std::string(t, static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        }
        sqlite3_finalize(st);
        return out;
    }

    sqlite3* db = nullptr;
};

// fn names the SQL function and want is the expected eval output. Cases are called with exactly
// one argument.
struct Case {
    const char* fn;
    Value arg;
    std::string want;
};

// Returns n copies of s. It builds long inputs from multi-byte characters, where byte and
// character counts differ.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST_F(SqlFunctionsTest, ResultsOverATableOfInputs) {
    // Builds a path whose last '/' lies beyond byte 4095, for the dn and fn cases below.
    const std::string longDir = "a/" + std::string(5000, 'x') + "/z.mp3";  // last '/' past 4095 bytes
    // A blob with an embedded NUL, bound as a blob, so the functions see a value that is not text.
    const Blob blob{std::string("a/b\0c", 5)};
    // Worked sort keys from ao: "2pac" gives "~2PAC" because a leading digit gets one '~', and
    // "!x" gives "~~!X" because other characters get two. Letters are upper-cased with accents
    // dropped and ligatures spelt out. The result is capped at 255 characters including the
    // prefix: "1" plus 300 a's keeps 253 A's. Two hundred 'æ' give 127 "AE" (254 characters),
    // because one more pair would reach 256.
    const std::vector<Case> cases = {
        // dn: folder part; NULL for anything that is not text.
        {"dn", std::string("a/b/c.mp3"), "t:a/b"},
        {"dn", std::string("c.mp3"), "t:"},
        {"dn", std::string("/c.mp3"), "t:"},
        {"dn", std::string(""), "t:"},
        {"dn", longDir, "t:a"},
        {"dn", std::string("Müsik/Ärzte/x.mp3"), "t:Müsik/Ärzte"},
        {"dn", Null{}, "NULL"},
        {"dn", int64_t{12}, "NULL"},
        {"dn", blob, "NULL"},
        // fn: name part.
        {"fn", std::string("a/b/c.mp3"), "t:c.mp3"},
        {"fn", std::string("c.mp3"), "t:c.mp3"},
        {"fn", std::string("a/"), "t:"},
        {"fn", longDir, "t:z.mp3"},
        {"fn", Null{}, "NULL"},
        {"fn", int64_t{7}, "NULL"},
        {"fn", blob, "NULL"},
        // f1: index letter of the name part.
        {"f1", std::string("x/9lives.mp3"), "t:#"},
        {"f1", std::string("x/abc.mp3"), "t:A"},
        {"f1", std::string("x/été.mp3"), "t:É"},
        {"f1", std::string("x/_intro.mp3"), "t:#"},
        {"f1", std::string("x/"), "t:#"},
        {"f1", std::string(""), "t:#"},
        {"f1", Null{}, "t:#"},
        {"f1", int64_t{3}, "t:#"},
        // a1: index letter of the text itself.
        {"a1", std::string("abba"), "t:A"},
        {"a1", std::string("Émile"), "t:É"},
        {"a1", std::string("ölig"), "t:Ö"},
        {"a1", std::string("αβγ"), "t:Α"},
        {"a1", std::string("1999"), "t:#"},
        {"a1", std::string("\xff" "abc"), "t:#"},  // not UTF-8
        {"a1", std::string("\xc3"), "t:#"},        // cut in the middle of a character
        {"a1", std::string(""), "t:#"},
        {"a1", Null{}, "t:#"},
        {"a1", blob, "t:#"},
        // sn: without a leading article.
        {"sn", std::string("The Beatles"), "t:Beatles"},
        {"sn", std::string("the\twho"), "t:who"},
        {"sn", std::string("THE  END"), "t:END"},
        {"sn", std::string("A Tribe"), "t:Tribe"},
        {"sn", std::string("a \t b"), "t:b"},
        {"sn", std::string("An Apple"), "t:An Apple"},
        {"sn", std::string("Theory"), "t:Theory"},
        {"sn", std::string("the   "), "t:the   "},  // nothing but blanks after the article
        {"sn", std::string("a"), "t:a"},
        {"sn", std::string(""), "t:"},
        {"sn", Null{}, "t:"},
        {"sn", int64_t{5}, "t:"},
        // s1: index letter without the article.
        {"s1", std::string("the who"), "t:W"},
        {"s1", std::string("The Beatles"), "t:B"},
        {"s1", std::string("a élan"), "t:É"},
        {"s1", std::string("The 5th"), "t:#"},
        {"s1", std::string("the   "), "t:T"},
        {"s1", Null{}, "t:#"},
        // ao: sort key.
        {"ao", std::string("2pac"), "t:~2PAC"},
        {"ao", std::string("!x"), "t:~~!X"},
        {"ao", std::string("abba 2"), "t:ABBA 2"},
        {"ao", std::string("ärzte"), "t:ARZTE"},
        {"ao", std::string("Élan vital"), "t:ELAN VITAL"},
        {"ao", std::string("Æon Œuvre straße"), "t:AEON OEUVRE STRASSE"},
        {"ao", std::string("αβγ"), "t:ΑΒΓ"},
        {"ao", std::string("×2"), "t:~~×2"},
        {"ao", std::string("\xff" "a"), "t:~~\xff" "A"},
        {"ao", std::string(""), "t:~"},
        {"ao", Null{}, "t:~"},
        {"ao", int64_t{42}, "t:~"},
        {"ao", std::string(300, 'a'), "t:" + std::string(255, 'A')},
        {"ao", "1" + std::string(300, 'a'), "t:~1" + std::string(253, 'A')},
        {"ao", repeat("ж", 300), "t:" + repeat("Ж", 255)},  // characters, not bytes
        {"ao", repeat("æ", 200), "t:" + repeat("AE", 127)},
        // iw / ih: picture size.
        {"iw", std::string("3264 x 2448"), "i:3264"},
        {"ih", std::string("3264 x 2448"), "i:2448"},
        {"iw", std::string("640x480"), "i:640"},
        {"ih", std::string("1920X1080"), "i:1080"},
        {"iw", std::string("800"), "i:800"},
        {"ih", std::string("800"), "i:0"},
        {"iw", std::string("wide"), "i:0"},
        {"iw", std::string(""), "i:0"},
        {"iw", Null{}, "i:0"},
        {"ih", int64_t{3264}, "i:0"},
        // sa: a single artist.
        {"sa", std::string("A feat. B"), "i:0"},
        {"sa", std::string("A Feat. B"), "i:0"},
        {"sa", std::string("A with B"), "i:0"},
        {"sa", std::string("A Featuring B"), "i:0"},
        {"sa", std::string("AC/DC"), "i:0"},
        {"sa", std::string("A;B"), "i:0"},
        {"sa", std::string("Abba"), "i:1"},
        {"sa", std::string("Withers"), "i:1"},
        {"sa", std::string(""), "i:1"},
        {"sa", Null{}, "i:0"},
        {"sa", int64_t{1}, "i:0"},
    };
    for (const Case& c : cases) {
        // Long inputs are cut to 40 bytes in failure messages, and non-text arguments are shown as
        // a placeholder.
        std::string shown = std::holds_alternative<std::string>(c.arg) ? std::get<std::string>(c.arg).substr(0, 40)
                                                                       : "(not text)";
        EXPECT_EQ(eval(std::string(c.fn) + "(?1)", c.arg), c.want) << c.fn << "(" << shown << ")";
    }
}

TEST_F(SqlFunctionsTest, AnotherArgumentCountGivesNoResult) {
    for (const char* fn : {"dn", "fn", "f1", "a1", "s1", "sn", "ao", "iw", "ih", "sa"}) {
        // These calls have no placeholder, so eval binds nothing and the result depends only on
        // the argument count.
        EXPECT_EQ(eval(std::string(fn) + "()", Null{}), "NULL") << fn;
        EXPECT_EQ(eval(std::string(fn) + "('a/b', 'c')", Null{}), "NULL") << fn;
    }
}

// With a scratch table of names, the order from ao shows the grouping. "abba" and "ABC" compare as
// "ABBA" and "ABC", and "Émilie" as "EMILIE". '~' sorts after the letters, so "~2PAC" and "~50
// CENT" follow them. "~~(LIVE)" and "~~_X" come last, ordered by '(' before '_'.
TEST_F(SqlFunctionsTest, SortKeyOrdersLettersThenDigitsThenTheRest) {
    ASSERT_EQ(doSqlExec(db, "create table n (a text);"), 0);
    for (const char* name : {"(Live)", "50 Cent", "abba", "Zappa", "2pac", "Émilie", "_x", "ABC"})
        ASSERT_EQ(doSqlExec(db, "insert into n values ('%Q');", name), 0);
    VXSQL q;
    // The second sort key, a, settles ties where two names share the same ao key.
    ASSERT_EQ(vxBeginSQL(&q, db, "select a from n order by ao(a), a;"), 0);
    std::vector<std::string> got;
    while (vxStepSQL(&q) == 1) got.push_back(q.text(0));
    // Upper-cased, so "abba" and "ABC" sort together, and "Émilie" among the E's.
    EXPECT_EQ(got, (std::vector<std::string>{"abba", "ABC", "Émilie", "Zappa", "2pac", "50 Cent", "(Live)", "_x"}));
}

}  // namespace
