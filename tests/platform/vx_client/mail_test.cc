// Values handed to outside scripts, and the invitation mail's text: other
// people's text stays data.
#include <gtest/gtest.h>

#include "datfile.h"
#include "mail.h"

namespace {

// Every value written by datLine must read back unchanged through readDatText, while the line
// itself holds only an escaped form.
TEST(DatFile, ValuesCarryNoShellOrLineSyntax) {
    const std::string nasty[] = {
        "Ann's \"list\"", "two\nlines\r\nx=\"y\"", "$(rm -rf /) `id` ${HOME}", "a+b %41 100%", "été ✓", "",
    };
    std::string file;
    for (size_t i = 0; i < std::size(nasty); ++i) {
        std::string line = datLine("k" + std::to_string(i), nasty[i]);
        // Only the key, '=', two quotes and the newline end are not letters, digits, "%", "+" or "-_.~".
        std::string value = line.substr(line.find('"') + 1, line.size() - line.find('"') - 3);
        EXPECT_EQ(value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+-_.~"),
                  std::string::npos)
            << line;
        file += line;
    }
    // These lines are noise after the real ones: a line with no '=', a second k0 and a key
    // containing a space. The check below expects k0 to keep its first value and the bad key to be
    // skipped.
    file += "not a value line\nk0=\"other\"\nbad key=\"x\"\n";
    auto read = readDatText(file);
    for (size_t i = 0; i < std::size(nasty); ++i) EXPECT_EQ(read["k" + std::to_string(i)], nasty[i]) << i;
    EXPECT_EQ(read.count("bad key"), 0u);
}

// datValue never ends inside an escape or inside a UTF-8 sequence. For example, "é" is two bytes
// encoded as "%C3%A9", six characters, so a limit of 5 gives "", while "xé" needs 1 + 6 = 7 and
// fits a limit of exactly 7.
TEST(DatFile, CutsFallBetweenWholeCharacters) {
    struct Case {
        std::string text;
        size_t max;
        std::string encoded;
    } cases[] = {
        {"abc", 2, "ab"},
        {"a'b", 3, "a"},          // "%27" does not fit after "a" in 3
        {"a'b", 4, "a%27"},
        {"é", 5, ""},             // two bytes, six characters
        {"xé", 7, "x%C3%A9"},
        {"a b", 10, "a+b"},
    };
    for (const auto& c : cases) EXPECT_EQ(datValue(c.text, c.max), c.encoded) << c.text << " " << c.max;
    // utf8Cut counts bytes: "aé" is 3 bytes, so a cut at 2 would split the é and keeps only "a".
    // Bytes that begin no valid sequence, such as \xff, are cut one at a time.
    EXPECT_EQ(utf8Cut("aé", 2), "a");
    EXPECT_EQ(utf8Cut("aé", 3), "aé");
    EXPECT_EQ(utf8Cut("\xff\xff", 1), "\xff");
}

TEST(Mail, OnePlainAddressOnly) {
    struct Case {
        const char* address;
        bool ok;
    } cases[] = {
        {"bob@example.com", true},      {"b.o-b_1@mail.example.co.uk", true},
        {"a@b.c", true},                {"bob@example.com,eve@x.com", false},
        {"bob@example.com\r\nBcc: eve@x.com", false}, {"Bob <bob@example.com>", false},
        {"bob@@example.com", false},    {"bob@examplecom", false},
        {"bob@a.b.c.d.e", false},       {".bob@example.com", false},
        {"bob.@example.com", false},    {"bob@.example.com", false},
        {"bob@example.com.", false},    {"b@c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(vxValidMailAddress(c.address), c.ok) << c.address;
}

TEST(Mail, HeadersTakeNoLineFromOtherPeople) {
    VXMail m;
    m.from = "noreply@brenla.test";
    m.to = "bob@example.com\r\nBcc: eve@x.com";
    m.fromName = "Brenla";
    m.subject = "Ann shared \"été\"\r\nBcc: eve@x.com";
    m.body = "line one\nline two\n";
    // A time of 0 gives the epoch Date. "abc123" and the host form the Message-ID, and the newline
    // in the host is dropped rather than starting a header, giving "<abc123@hostX: y>".
    std::string text = vxComposeMail(m, 0, "abc123", "host\nX: y");
    // The head runs through the CRLF that ends the last header, so every header line, folded ones
    // included, ends in CRLF for the loops below.
    std::string head = text.substr(0, text.find("\r\n\r\n") + 2);
    size_t lines = 0;
    for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos; at += 2) ++lines;
    EXPECT_EQ(head.find("\nBcc"), std::string::npos) << head;
    EXPECT_EQ(head.find("\nX:"), std::string::npos) << head;
    EXPECT_NE(head.find("Date: Thu, 01 Jan 1970 00:00:00 +0000\r\n"), std::string::npos);
    EXPECT_NE(head.find("Message-ID: <abc123@hostX: y>\r\n"), std::string::npos);
    EXPECT_NE(head.find("Subject: =?UTF-8?B?"), std::string::npos);
    // Each header line is at most 78 characters. Each is either a folded continuation, starting
    // with a space, or a line holding a colon.
    for (size_t at = 0, end; (end = head.find("\r\n", at)) != std::string::npos; at = end + 2) {
        EXPECT_LE(end - at, 78u);
        std::string line = head.substr(at, end - at);
        EXPECT_TRUE(line[0] == ' ' || line.find(':') != std::string::npos) << line;
    }
    EXPECT_EQ(vxEncodedWords("plain text"), "plain text");
    // Plain ASCII passes through, but text that itself looks like an encoded word is encoded, so a
    // reader cannot take it for one.
    EXPECT_EQ(vxEncodedWords("=?x?="), "=?UTF-8?B?PT94Pz0=?=");
}

}  // namespace
