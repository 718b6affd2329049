// Received shares: the record written for each si row, and messages 16 and
// 17 as the registration server stores them (sender check, repeats,
// withdrawal, the role that keeps nothing).
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "cfg.h"
#include "http_con.h"
#include "received_shares.h"
#include "scratch_dir.h"
#include "share_mail.h"
#include "share_msg.h"
#include "sql.h"
#include "tables.h"

namespace {

// Parses with a jsoncpp CharReader. A failed parse is recorded as a test failure carrying the
// text, but the value read so far is still returned, so the caller's checks go on.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << text;
    return v;
}

// Row fields map to record members: s becomes i, a becomes t, and o is split at its first ';' into
// fn and ln. Each "&<digit><value>" piece of p becomes p<digit>, with "%xx" and '+' decoded. A
// piece whose key is not a digit ("x9skipped") and the empty piece between "&&" are dropped, while
// "&8" with no value still gives an empty p8.
TEST(PutSIItem, MembersInOrderWithNicknameAndExtras) {
    SIRow row;
    row.s = ".s1f";
    row.v = 100;
    row.c = 5;
    row.u = 7;
    row.f = 3;
    row.n = "Holiday \"pics\"";
    row.a = "p1.abc";
    row.d = "dev";
    row.m = "line1\nline2";
    row.r = "ann";
    row.o = "Ann;Lee;Jr";
    row.p = "&0a%20b&x9skipped&7%E2%82%AC+1&&8";
    std::string text = putSIItem(row);
    Json::Value v = parse(text);
    std::vector<std::string> names = v.getMemberNames();
    // Members keep the record's order in the text itself.
    std::vector<std::string> order = {"i", "v", "c", "u", "f", "n", "t", "d", "m", "r", "fn", "ln", "p0", "p7", "p8"};
    // Each search starts where the previous member was found, so a member written earlier than the
    // one before it is not found and fails. Matching the quoted name followed by a colon keeps a
    // value from being taken for a name.
    size_t at = 0;
    for (const std::string& name : order) {
        size_t pos = text.find("\"" + name + "\":", at);
        ASSERT_NE(pos, std::string::npos) << name << " in " << text;
        at = pos;
    }
    EXPECT_EQ(v["i"].asString(), ".s1f");
    EXPECT_EQ(v["f"].asInt(), 3);
    EXPECT_EQ(v["n"].asString(), "Holiday \"pics\"");
    EXPECT_EQ(v["t"].asString(), "p1.abc");
    EXPECT_EQ(v["m"].asString(), "line1\nline2");
    EXPECT_EQ(v["fn"].asString(), "Ann");
    EXPECT_EQ(v["ln"].asString(), "Lee;Jr");
    EXPECT_EQ(v["p0"].asString(), "a b");
    EXPECT_EQ(v["p7"].asString(), "\xE2\x82\xAC 1");
    EXPECT_EQ(v["p8"].asString(), "");
    EXPECT_FALSE(v.isMember("px"));
    EXPECT_FALSE(v.isMember("p9"));
}

// fn and ln are each cut to at most 63 bytes, and a value from p to 254 bytes. For example, 62 'x'
// plus a two-byte letter is 64 bytes, so the letter is dropped whole rather than cut in half.
TEST(PutSIItem, NicknameAndExtrasCut) {
    struct Case {
        std::string nick, first, last;
    } cases[] = {
        {"", "", ""},
        {"Solo", "Solo", ""},
        {";Last", "", "Last"},
        {std::string(70, 'a') + ";" + std::string(64, 'b'), std::string(63, 'a'), std::string(63, 'b')},
        // A cut never splits a character: 31 two-byte letters fit, the 32nd does not.
        {std::string(62, 'x') + "\xC3\xA9;", std::string(62, 'x'), ""},
    };
    for (const Case& c : cases) {
        SIRow row;
        row.o = c.nick;
        Json::Value v = parse(putSIItem(row));
        EXPECT_EQ(v["fn"].asString(), c.first) << c.nick;
        EXPECT_EQ(v["ln"].asString(), c.last) << c.nick;
        EXPECT_EQ(v["r"].asString(), "");
    }
    SIRow row;
    // The piece "&3" followed by 300 'z' keeps 254 of them in p3.
    row.p = "&3" + std::string(300, 'z');
    EXPECT_EQ(parse(putSIItem(row))["p3"].asString(), std::string(254, 'z'));
}

class ReceivedSharesTest : public ::testing::Test {
protected:
    // shareTTL 1000 shows up as v in stored rows. The connection's user devA is the identity a
    // message's sending device is checked against, and answer collects every reply frame for
    // acks().
    void SetUp() override {
        vxResetCfgForTest();
        pcfgDef("vxRegServer", PCFG_UINT32, 0u)->setU32(1);
        pcfgDef("mainServer", PCFG_UINT32, 0u)->setU32(1);
        pcfgDef("shareTTL", PCFG_UINT32, 0u)->setU32(1000);
        ASSERT_EQ(vxOpenServerDBs(makeScratchDir() + "/vx.db"), 0);
        ASSERT_EQ(doSqlExec(vxDB, "%s", kCreateSi), 0);
        con.vxUser = "devA";
        con.vxReply = &answer;
    }
    void TearDown() override {
        // The reply buffer is detached before the databases close, so the connection no longer
        // points at this fixture's member.
        con.vxReply = nullptr;
        vxCloseServerDBs();
        vxResetCfgForTest();
    }

    // The message's bytes after its op, as the hook gets them.
    static VXPKTPtr body(VXPKTPtr pdu) {
        uint64_t op;
        mpGetVI(pdu.get(), &op);
        return pdu;
    }
    int send(const ShareMsg& m) { return receivedShareMessage(16, body(putShareMsg(m)).get(), &con); }
    int send(const UnshareMsg& m) { return receivedShareMessage(17, body(putUnshareMsg(m)).get(), &con); }
    // Acknowledged request numbers in the answer so far.
    std::vector<uint32_t> acks() {
        std::vector<uint32_t> out;
        VXPKT in{answer.data};
        VXPKT frame;
        while (mpGetFrame(&in, &frame, 1 << 16)) {
            uint32_t no, rc;
            if (mpGetVXAck(&frame, &no, &rc) && rc == 1) out.push_back(no);
        }
        return out;
    }
    // Columns are joined with '|' and each row ends in a newline. A statement that fails to begin
    // yields an empty string.
    std::string rows(const char* sql) {
        std::string out;
        VXSQL q;
        if (vxBeginSQL(&q, vxDB, sql) == 0)
            while (vxStepSQL(&q) == 1) {
                for (int c = 0; c < q.columns(); ++c) out += (c ? "|" : "") + std::string(q.text(c));
                out += "\n";
            }
        return out;
    }
    // Fields in the order request number, recipient, sending device, share id, token, name,
    // message, owner, nick, extras. They land in si as t, d, s, a, n, m, r, o and p.
    static ShareMsg share(uint32_t no, const std::string& to, const std::string& token = "tok1") {
        return {no, to, "devA", ".s1", token, "Name", "Hi", "ann", "Ann;Lee", "&0x"};
    }

    VXCon con{-1, "test", true, 0};
    VXPKT answer;
};

// A new row gets v from shareTTL, c equal to u, and q and f 0. A repeat sets f to 3, refreshes
// token, name and u, and keeps c. A withdrawal sets f to 4, and an empty recipient withdraws the
// share for every recipient. Only the three share messages are acknowledged, not the message 17s.
TEST_F(ReceivedSharesTest, StoresAcknowledgesAndRepeats) {
    EXPECT_EQ(send(share(11, "bob")), 1);
    EXPECT_EQ(send(share(12, "carol")), 1);
    EXPECT_EQ(acks(), (std::vector<uint32_t>{11, 12}));
    EXPECT_EQ(rows("select t,d,s,a,n,v,c=u,q,f,m,r,o,p from si order by t;"),
              "bob|devA|.s1|tok1|Name|1000|1|0|0|Hi|ann|Ann;Lee|&0x\n"
              "carol|devA|.s1|tok1|Name|1000|1|0|0|Hi|ann|Ann;Lee|&0x\n");
    // Shared again with a new token and name: one row, f 3, c kept.
    ASSERT_EQ(doSqlExec(vxDB, "update si set c=1,u=1;"), 0);
    ShareMsg again = share(13, "bob", "tok2");
    again.name = "Renamed";
    EXPECT_EQ(send(again), 1);
    EXPECT_EQ(rows("select a,n,f,c,u>1 from si where t='bob';"), "tok2|Renamed|3|1|1\n");
    EXPECT_EQ(rows("select count(*) from si;"), "2\n");
    // Withdrawn for one recipient, then for all.
    send(UnshareMsg{"bob", "devA", ".s1"});
    EXPECT_EQ(rows("select t,f from si order by t;"), "bob|4\ncarol|0\n");
    send(UnshareMsg{"", "devA", ".s1"});
    EXPECT_EQ(rows("select t,f from si order by t;"), "bob|4\ncarol|4\n");
    EXPECT_EQ(acks().size(), 3u);
}

// Each of these is still taken by the hook (it returns 1) but stores nothing and sends no ack. A
// quote in the text is stored as given.
TEST_F(ReceivedSharesTest, DropsWhatItShouldNotStore) {
    // Another device than the sender, a message cut short, text that would
    // break a formatted statement.
    ShareMsg other = share(21, "bob");
    other.device = "devB";
    EXPECT_EQ(send(other), 1);
    send(UnshareMsg{"", "devB", ".s1"});
    VXPKTPtr cut = body(putShareMsg(share(22, "bob")));
    // Dropping the last three bytes cuts into the final field, so the whole message is refused.
    cut->data.resize(cut->data.size() - 3);
    EXPECT_EQ(receivedShareMessage(16, cut.get(), &con), 1);
    EXPECT_EQ(rows("select count(*) from si;"), "0\n");
    EXPECT_TRUE(acks().empty());
    ShareMsg quote = share(23, "o'brien'); drop table si; --");
    quote.message = "it's";
    EXPECT_EQ(send(quote), 1);
    EXPECT_EQ(rows("select t,m from si;"), "o'brien'); drop table si; --|it's\n");
    // Other ops are not ours.
    VXPKT empty;
    // Returning 0 leaves op 18 to another handler.
    EXPECT_EQ(receivedShareMessage(18, &empty, &con), 0);
}

// With mainServer 3, a share is acknowledged but not kept. With both roles 0, it is taken without
// a new ack, since the single ack counted is still 31's.
TEST_F(ReceivedSharesTest, RolesThatKeepNothing) {
    pcfgDef("mainServer", PCFG_UINT32, 0u)->setU32(3);
    EXPECT_EQ(send(share(31, "bob")), 1);
    EXPECT_EQ(acks(), (std::vector<uint32_t>{31}));
    EXPECT_EQ(rows("select count(*) from si;"), "0\n");
    // A home server takes no share messages at all.
    pcfgDef("mainServer", PCFG_UINT32, 0u)->setU32(0);
    pcfgDef("vxRegServer", PCFG_UINT32, 0u)->setU32(0);
    EXPECT_EQ(send(share(32, "bob")), 1);
    EXPECT_EQ(acks().size(), 1u);
    EXPECT_EQ(rows("select count(*) from si;"), "0\n");
}

// A row expires when c + v is before now, whatever u is. Bob's 100 + 1000 = 1100 is before 1101,
// while Carol's 4500 + 1000 = 5500 is not.
TEST_F(ReceivedSharesTest, ExpiryCountsFromTheFirstMessage) {
    send(share(41, "bob"));
    send(share(42, "carol"));
    ASSERT_EQ(doSqlExec(vxDB, "update si set c=100,u=5000 where t='bob';"), 0);
    ASSERT_EQ(doSqlExec(vxDB, "update si set c=4500 where t='carol';"), 0);
    expireReceivedShares(1101);
    EXPECT_EQ(rows("select t from si;"), "carol\n");
}

}  // namespace

namespace {

// The delay is base × 2^(attempt−1), capped at 3600, and a base of 0 counts as 1. For example,
// attempt 6 gives 60 × 32 = 1920, and attempt 7 would give 3840, which is held at 3600.
TEST(ShareMailRetry, DoublesFromTheBaseUpToAnHour) {
    struct Case {
        uint32_t attempt, base, delay;
    } cases[] = {{1, 60, 60},    {2, 60, 120},   {3, 60, 240},   {6, 60, 1920}, {7, 60, 3600},
                 {40, 60, 3600}, {1, 0, 1},      {3, 1, 4},      {1, 7200, 3600}};
    for (const Case& c : cases) EXPECT_EQ(shareMailRetryDelay(c.attempt, c.base), c.delay) << c.attempt << "," << c.base;
}

}  // namespace
