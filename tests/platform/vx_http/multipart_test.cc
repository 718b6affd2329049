// The streaming form reader: the same events whatever the pieces the body
// arrives in.
#include "multipart.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes what the scanner reports as text: [name:file] data {end}/{cut}.
class Recorder : public MultipartSink {
public:
    // The log records events in order, so one string comparison checks both the events and their
    // sequence.
    std::string log;
    bool partStart(HttpPart& p) override {
        // The ":file" suffix appears only for parts the scanner marks as files.
        log += "[" + p.name + (p.isFile ? ":" + p.sentFileName : "") + "]";
        return true;
    }
    bool partData(const char* p, size_t n) override {
        // An empty data call is logged visibly. None of the expected texts contain it, so no split
        // may produce an empty block.
        if (n == 0) log += "<empty block>";
        log.append(p, n);
        return true;
    }
    bool partEnd(bool whole) override {
        // {end} marks a part closed by its boundary; {cut} marks one cut off when the body ended.
        log += whole ? "{end}" : "{cut}";
        return true;
    }
};

// Feeds body in pieces cut at `cuts`, then ends it; the events, the result
// and its reason as one text.
std::string scan(const std::string& body, const std::vector<size_t>& cuts) {
    Recorder r;
    MultipartScanner s("--XyZ", &r);
    size_t at = 0;
    for (size_t cut : cuts) {
        // The cuts must be ascending and no larger than the body's size. Each one ends a piece,
        // and the last feed sends the rest.
        s.feed(body.data() + at, cut - at);
        at = cut;
    }
    s.feed(body.data() + at, body.size() - at);
    MultipartScanner::Status st = s.finish();
    // The expected texts show 1 for a well-formed body and 2 for kMalformed, and only kMalformed
    // appends why().
    std::string out = r.log + " => " + std::to_string(st);
    if (st == MultipartScanner::kMalformed) out += std::string(" ") + s.why();
    if (s.closedWithoutLineBreak()) out += " short";
    return out;
}

std::string part(const std::string& name, const std::string& data, const std::string& file = "") {
    std::string head = "Content-Disposition: form-data; name=\"" + name + "\"";
    // File parts add the filename and a Content-Type line, which lets the header parser see more
    // than one header.
    if (!file.empty()) head += "; filename=\"" + file + "\"\r\nContent-Type: application/octet-stream";
    return "--XyZ\r\n" + head + "\r\n\r\n" + data + "\r\n";
}

TEST(MultipartScanner, SameEventsInEverySplit) {
    // The tricky data holds CRLFs and near-boundaries ("--XyQ", "--Xy\r"). These force the scanner
    // to hold bytes back and then release them as data once they turn out not to be a boundary.
    const std::string tricky = "line\r\nbreak\r\n--XyQ-not-quite\r\n--Xy\r\r\n\r\n-";
    struct Case {
        const char* what;
        std::string body;
        std::string expected;
    } cases[] = {
        {"args, then two files with boundary-like data",
         "preamble\r\n" + part("args", "d=.d1x2") + part("file", tricky, "a.bin") + part("file", "", "empty.txt") +
             "--XyZ--\r\nepilogue",
         "[args]d=.d1x2{end}[file:a.bin]" + tricky + "{end}[file:empty.txt]{end} => 1"},
        {"data ending in CR before the boundary's line break",
         part("f", "x\r", "cr.bin") + "--XyZ--\r\n", "[f:cr.bin]x\r{end} => 1"},
        {"file before args: the scanner reports parts in order",
         part("file", "F", "f.txt") + part("args", "d=1") + "--XyZ--\r\n", "[file:f.txt]F{end}[args]d=1{end} => 1"},
        {"closed without the final line break", part("a", "1") + "--XyZ--", "[a]1{end} => 1 short"},
        {"closed, one byte of the line break", part("a", "1") + "--XyZ--\r", "[a]1{end} => 1 short"},
        {"ends right after a boundary", part("a", "1") + "--XyZ", "[a]1{end} => 2 eof,1"},
        {"one byte after a boundary", part("a", "1") + "--XyZ\r", "[a]1{end} => 2 eof,1"},
        {"no line break after a boundary", part("a", "1") + "--XyZxx\r\n", "[a]1{end} => 2 nonl"},
        {"cut inside a file", "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"c.bin\"\r\n\r\n0123456789",
         "[f:c.bin]0123{cut} => 2 eof"},
        {"cut inside the headers", "--XyZ\r\nContent-Disposition: form-da", " => 2 eof"},
        {"no boundary at all", "just text\r\n", " => 2 noboundary"},
        {"a refused header line", "--XyZ\r\nContent-Disposition: inline\r\n\r\nx\r\n--XyZ--\r\n", " => 2 partheader"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scan(c.body, {}), c.expected) << c.what;
        // Every cut into two pieces, then every byte alone.
        for (size_t k = 1; k < c.body.size(); ++k) ASSERT_EQ(scan(c.body, {k}), c.expected) << c.what << " cut at " << k;
        std::vector<size_t> bytes;
        for (size_t k = 1; k < c.body.size(); ++k) bytes.push_back(k);
        EXPECT_EQ(scan(c.body, bytes), c.expected) << c.what << " byte by byte";
    }
}

TEST(MultipartScanner, HoldsBackNoMoreThanABoundaryAndStopsWhenTheSinkSays) {
    // Big data arrives in blocks; all but the last boundary's length of each
    // is handed on at once.
    struct Counting : MultipartSink {
        size_t bytes = 0, ends = 0;
        bool stopAtData = false;
        bool partStart(HttpPart&) override { return true; }
        bool partData(const char*, size_t n) override {
            bytes += n;
            // Returning false here tells the scanner to stop, and it answers kStopped.
            return !stopAtData;
        }
        // The comma expression counts the part's end and then returns true.
        bool partEnd(bool) override { return ++ends, true; }
    } sink;
    MultipartScanner s("--XyZ", &sink);
    std::string head = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n";
    s.feed(head.data(), head.size());
    std::string block(64 * 1024, 'b');
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s.feed(block.data(), block.size()), MultipartScanner::kMore);
    // After 16 blocks, that is 1 MiB, at most 8 bytes may still be held back.
    EXPECT_GE(sink.bytes, 16 * block.size() - 8);
    std::string end = "\r\n--XyZ--\r\n";
    EXPECT_EQ(s.feed(end.data(), end.size()), MultipartScanner::kDone);
    // The closing delimiter releases the held bytes, so the total becomes exact.
    EXPECT_EQ(sink.bytes, 16 * block.size());
    EXPECT_EQ(sink.ends, 1u);

    Counting stopper;
    stopper.stopAtData = true;
    MultipartScanner t("--XyZ", &stopper);
    std::string body = head + block;
    EXPECT_EQ(t.feed(body.data(), body.size()), MultipartScanner::kStopped);
    // Once the scanner has stopped, later feeds keep returning kStopped.
    EXPECT_EQ(t.feed("more", 4), MultipartScanner::kStopped);
}

}  // namespace
