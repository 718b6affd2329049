/*
 * Tests vx::serveCoprocess by feeding it lines from an in-memory input and capturing what it
 * writes. Each line is decoded and handed to a callback, whose answer is written followed by a
 * "#end" line. The table of cases checks both the paths handed on and the exact output. A second
 * test gives it an output that fills up, and checks that it returns 1 and stops asking.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "coprocess.h"

namespace {

// In-memory standard input and output for serveCoprocess.
struct Streams {
    // fmemopen reads straight from input_'s storage, so the stream depends on this member copy
    // staying alive until the destructor closes it.
    explicit Streams(const std::string& input) : input_(input) {
        in = fmemopen(input_.data(), input_.size(), "r");
        out = open_memstream(&buffer_, &size_);
    }
    ~Streams() {
        std::fclose(in);
        std::fclose(out);
        std::free(buffer_);
    }
    std::string written() {
        // open_memstream updates buffer_ and size_ only on a flush or close, so reading them
        // without this flush could see stale values.
        std::fflush(out);
        return std::string(buffer_, size_);
    }
    std::FILE* in;
    std::FILE* out;

private:
    std::string input_;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

TEST(Coprocess, EachLineIsAnsweredAndEnded) {
    const std::string atLimit(vx::kCoprocMaxLine, 'k');
    struct Case {
        const char* what;
        std::string input;
        std::vector<std::string> asked;  // the decoded paths handed on
        std::string output;
    };
    // Empty lines and lines over the limit still get a bare "#end" without a callback. The
    // 50000-byte case shows that reading picks up again at the next line end, not in the middle of
    // the long line.
    const Case cases[] = {
        {"two paths", "a\nb\n", {"a", "b"}, "<a>\n#end\n<b>\n#end\n"},
        {"percent-encoded", "x+y%C3%A9%0A\n", {"x y\xC3\xA9\n"}, "<x y\xC3\xA9\n>\n#end\n"},
        {"CR LF and no final line end", "a\r\nb", {"a", "b"}, "<a>\n#end\n<b>\n#end\n"},
        {"empty line", "\na\n", {"a"}, "#end\n<a>\n#end\n"},
        {"no input", "", {}, ""},
        {"at the limit", atLimit + "\r\n", {atLimit}, "<" + atLimit + ">\n#end\n"},
        {"past the limit, then the next", atLimit + "k\n" + std::string(50000, 'x') + "\nb\n", {"b"},
         "#end\n#end\n<b>\n#end\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Streams io(c.input);
        std::vector<std::string> asked;
        int rc = vx::serveCoprocess(io.in, io.out, [&](const std::string& path) {
            asked.push_back(path);
            return "<" + path + ">\n";
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(io.written(), c.output);
    }
}

TEST(Coprocess, StopsWhenTheReaderIsGone) {
    std::string input = "a\nb\nc\n";
    std::FILE* in = fmemopen(input.data(), input.size(), "r");
    char room[16];
    // Sixteen bytes hold the first answer plus "#end\n" (11 bytes) but not a second answer. The
    // stream is unbuffered so the failing write shows up inside serveCoprocess rather than at
    // fclose.
    std::FILE* out = fmemopen(room, sizeof room, "w");  // full after one answer
    std::setvbuf(out, nullptr, _IONBF, 0);
    int asked = 0;
    int rc = vx::serveCoprocess(in, out, [&](const std::string&) {
        ++asked;
        return std::string("12345\n");
    });
    EXPECT_EQ(rc, 1);
    // Two calls, because the second answer is computed before its write fails; the third line is
    // never asked for.
    EXPECT_EQ(asked, 2);
    std::fclose(in);
    std::fclose(out);
}

}  // namespace
