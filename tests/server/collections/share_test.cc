// Share tokens, share page paths, entries of shared lists and the fields of
// the share messages, as tables.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "library_state.h"
#include "share_msg.h"
#include "share_path.h"
#include "share_token.h"

namespace {

// The number is the device id's first eight hex digits with leading zeros dropped: "0a1b2c3d"
// gives "a1b2c3d" and "00000000" gives "0". It is followed by a dot and random digits. A private
// token puts 'p' before the number and must fit kMaxTokenLength.
TEST(ShareToken, FormFromTheDeviceIdAndFreshRandomDigits) {
    struct Case {
        const char* device;
        const char* number;
    } cases[] = {{"0a1b2c3d4e5f60718293a4b5c6d7e8f9", "a1b2c3d"},
                 {"ffffffff00000000ffffffff00000000", "ffffffff"},
                 {"00000000aaaaaaaaaaaaaaaaaaaaaaaa", "0"}};
    for (const Case& c : cases) {
        setMyDeviceId(c.device);
        std::string open, priv;
        ASSERT_EQ(genShareToken(&open, false), 0);
        ASSERT_EQ(genShareToken(&priv, true), 0);
        EXPECT_TRUE(std::regex_match(open, std::regex(std::string(c.number) + "\\.[0-9a-f]{40}"))) << open;
        EXPECT_EQ(priv.substr(0, priv.find('.')), std::string("p") + c.number);
        EXPECT_LE(priv.size(), kMaxTokenLength);
        // Two calls draw separate random digits, so the parts after the dot differ.
        EXPECT_NE(open.substr(open.find('.')), priv.substr(priv.find('.')));
    }
}

// Only the full token matches, byte for byte. An empty token and a 68-character one match nothing,
// even when the stored copy is identical.
TEST(ShareToken, WholeTokensCompared) {
    const std::string t = "a1b2c3d.0123456789abcdef0123456789abcdef01234567";
    std::string lastDiffers = t, firstDiffers = t;
    lastDiffers.back() = '8';
    firstDiffers[0] = 'b';
    struct Case {
        std::string given, stored;
        bool equal;
    } cases[] = {
        {t, t, true},
        {lastDiffers, t, false},
        {firstDiffers, t, false},
        {t.substr(0, t.size() - 1), t, false},  // a prefix is not the token
        {t + "0", t, false},
        {"", "", false},                        // a share without a token opens for nobody
        {std::string(68, 'a'), std::string(68, 'a'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(shareTokenEqual(c.given, c.stored), c.equal) << c.given;
}

// A page is ".s", a hex id of either case, '/', a token, then an optional '/' and the rest.
// Leading zeros are allowed (sixteen digits for 7), but the id is refused if it is zero, empty,
// not hex, over INT64_MAX, or 30 digits long. A missing, empty or 68-character token is refused,
// and a trailing '/' gives an empty rest.
TEST(SharePagePath, Reading) {
    const std::string tok = "a1b2c3d.0123456789abcdef0123456789abcdef01234567";
    struct Case {
        std::string page;
        bool ok;
        int64_t id;
        std::string rest;
    } cases[] = {
        {".s1a/" + tok, true, 0x1a, ""},
        {".s1a/" + tok + "/", true, 0x1a, ""},
        {".s1A/" + tok + "/.f1x2a.mp3", true, 0x1a, ".f1x2a.mp3"},
        {".s2/" + tok + "/.p3/.f1x2a", true, 2, ".p3/.f1x2a"},
        {".s" + std::string(15, '0') + "7/" + tok, true, 7, ""},
        {".s" + std::string(16, 'f') + "/" + tok, false, 0, ""},       // past a row number
        {".s" + std::string(29, '0') + "1/" + tok, false, 0, ""},      // id of 32 characters
        {".s1g/" + tok, false, 0, ""},
        {".s0/" + tok, false, 0, ""},
        {".s/" + tok, false, 0, ""},
        {".s1", false, 0, ""},
        {".s1//.f1x2", false, 0, ""},
        {".s1/" + std::string(68, 'a'), false, 0, ""},
        {".p1/" + tok, false, 0, ""},
    };
    for (const Case& c : cases) {
        SharePagePath p;
        ASSERT_EQ(parseSharePage(c.page, &p), c.ok) << c.page;
        if (!c.ok) continue;
        EXPECT_EQ(p.id, c.id) << c.page;
        EXPECT_EQ(p.token, tok) << c.page;
        EXPECT_EQ(p.rest, c.rest) << c.page;
    }
}

// An entry matches when its key, with the extension stripped on both sides, equals the asked id
// exactly. Group members are searched too, but a group's property text is not.
TEST(SharedList, EntriesComparedWhole) {
    const std::string list = ".f1x2a.mp3,.d1x7,.g1&.f2x3&.d2x9&0a%20b,.p4";
    struct Case {
        const char* id;
        bool found;
    } cases[] = {
        {".f1x2a", true},        {".f1x2a.mp3", true}, {".f1x2a.ogg", true},  // extensions ignored
        {".f1x2", false},        {".f1x2ab", false},   {".f1x", false},
        {".d1x7", true},         {".d1x70", false},    {".f2x3", true},       // group members count
        {".d2x9", true},         {".f2x", false},      {"0a%20b", false},
        {".p4", true},           {".p40", false},      {"", false},
        {",", false},
    };
    for (const Case& c : cases) EXPECT_EQ(listHasEntry(list, c.id), c.found) << c.id;
}

// Message 16 is the op, a 32-bit request number, then nine strings in the order of ShareMsg's
// fields, with nothing after them. Message 17 carries recipient, device and share id.
TEST(ShareMessages, FieldsInOrder) {
    ShareMsg m{0x01020304, "bob", "dev", ".s1", "tok", "name", "msg", "owner", "First;Last", "&0x"};
    VXPKTPtr p = putShareMsg(m);
    uint64_t op;
    uint32_t reqNo;
    ASSERT_TRUE(mpGetVI(p.get(), &op));
    EXPECT_EQ(op, 16u);
    ASSERT_TRUE(mpGetUInt32(p.get(), &reqNo));
    EXPECT_EQ(reqNo, 0x01020304u);
    for (const char* want : {"bob", "dev", ".s1", "tok", "name", "msg", "owner", "First;Last", "&0x"}) {
        std::string s;
        ASSERT_TRUE(mpGetIStr(p.get(), &s, 1000));
        EXPECT_EQ(s, want);
    }
    EXPECT_EQ(mpLeft(p.get()), 0u);

    VXPKTPtr u = putUnshareMsg({"", "dev", ".s1"});
    ASSERT_TRUE(mpGetVI(u.get(), &op));
    EXPECT_EQ(op, 17u);
    UnshareMsg back;
    ASSERT_TRUE(getUnshareMsg(u.get(), &back));
    EXPECT_EQ(back.recipient + "|" + back.device + "|" + back.shareId, "|dev|.s1");

    VXPKTPtr ack = newVXAck(0x01020304, 1);
    EXPECT_EQ(ack->data, std::string("\x07\x02\x01\x02\x03\x04\x01", 7));
    uint32_t rc;
    ASSERT_TRUE(mpGetVXAck(ack.get(), &reqNo, &rc));
    EXPECT_EQ(reqNo, 0x01020304u);
    EXPECT_EQ(rc, 1u);

    // Cut anywhere, a message 16 is refused; fields past a reader's limit are cut.
    VXPKTPtr whole = putShareMsg(m);
    // Every proper prefix, whether cut in the request number or inside a string, makes getShareMsg
    // fail.
    for (size_t keep = 1; keep < whole->size(); ++keep) {
        VXPKT cut{whole->data.substr(0, keep)};
        ShareMsg out;
        mpGetVI(&cut, &op);
        EXPECT_FALSE(getShareMsg(&cut, &out)) << keep;
    }
    // Oversized fields are cut to kMaxUserField and kMaxTextField rather than refused. The fields
    // after them, such as extras, still read correctly.
    m.recipient = std::string(200, 'r');
    m.message = std::string(5000, 'm');
    VXPKTPtr big = putShareMsg(m);
    mpGetVI(big.get(), &op);
    ShareMsg out;
    ASSERT_TRUE(getShareMsg(big.get(), &out));
    EXPECT_EQ(out.recipient.size(), kMaxUserField);
    EXPECT_EQ(out.message.size(), kMaxTextField);
    EXPECT_EQ(out.extras, "&0x");
}

}  // namespace
