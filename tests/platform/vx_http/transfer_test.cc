// Bytes in both directions: ranges, chunked streams of a growing file, bodies
// read by handlers, multipart uploads, connection reuse.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "http.h"
#include "server_fixture.h"
#include "test_client.h"

namespace fs = std::filesystem;

namespace {

// ---- Ranges ----------------------------------------------------------------------------------

class RangeTest : public HttpServerTest {
protected:
    // Exactly 1000 bytes, so every "/1000" total and offset such as 900 or 995 in the tests below
    // is measured against this length.
    std::string data = pattern(1000);
    void configure() override {
        writeFile(path("web/media.mp4"), data);
        // Serves the same file through a handler, so each range and hook test runs once for the
        // web folder and once for a file sent by a command.
        vxRegHttpIP("tfile", [](HTTPREQ* req) { return vxHttpGetMyFile(req, "web/media.mp4"); }, VXACC_PUBLIC);
        // Like a start cut of an MP4: a prepared head, then the file from an offset.
        vxRegHttpCustomSendFPHandler([](HTTPREQ* req, FILE* fp) {
            // A missing start parameter reads as 0; returning 0 for a non-MP4 file or start 0 lets
            // the normal send go ahead, which is why "/media.mp4?start=0" yields the plain file.
            uint32_t start = pls2u(req->params, "start");
            if (req->contentType != httpConstContentMP4 || start == 0) return 0;
            struct stat st;
            fstat(fileno(fp), &st);
            uint64_t rest = static_cast<uint64_t>(st.st_size) - start;
            // With start=900 on the 1000-byte file, rest is 1000 - 900 = 100, so Content-Length is
            // 4 + 100 = 104: the four "HDR!" bytes plus the tail.
            vxSendHTTPHeader(req, static_cast<int64_t>(4 + rest));
            vxHttpSendRaw(req, "HDR!", 4);
            // The file is positioned past the start bytes before the raw send, so the body after
            // the prepared head begins at byte 900.
            fseeko(fp, start, SEEK_SET);
            vxHttpSendFPData(req, fp, rest);
            // Returning 1 means the hook has written the whole reply itself; the test expects only
            // the hook's output, with no second copy of the file after it.
            return 1;
        });
    }
};

// The hook must run for the web folder and for vxHttpGetMyFile alike, and a query of start=0 must
// fall through to the unmodified file.
TEST_F(RangeTest, CustomSendHookSeesEveryFileFirst) {
    for (const char* target : {"/media.mp4?start=900", "/tfile?start=900"}) {
        HttpReply r = httpGet(port, target);
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_TRUE(r.body == "HDR!" + data.substr(900)) << target;
    }
    EXPECT_TRUE(httpGet(port, "/media.mp4?start=0").body == data);
}

// Only one well-formed byte range is honoured: a suffix like -5 means the last five bytes
// (995..999), an oversized suffix or end is clamped to the file, and a start at or past 1000, or a
// zero suffix, gives 416. Reversed, multiple, non-byte, non-numeric or overflowing ranges are
// ignored and the whole file comes back with 200.
TEST_F(RangeTest, SingleRangesAreServedAndOthersGetTheWholeFile) {
    struct Case {
        const char* range;
        int status;
        // Content-Range uses an inclusive end, so from 990 and to 1000 appear there as "990-999".
        size_t from, to;  // expected body: data[from, to)
        const char* contentRange;
    } cases[] = {
        {"bytes=0-9", 206, 0, 10, "bytes 0-9/1000"},
        {"bytes=990-", 206, 990, 1000, "bytes 990-999/1000"},
        {"bytes=-5", 206, 995, 1000, "bytes 995-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=995-2000", 206, 995, 1000, "bytes 995-999/1000"},
        {"bytes=500-500", 206, 500, 501, "bytes 500-500/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=-0", 416, 0, 0, "bytes */1000"},
        {"bytes=5-2", 200, 0, 1000, ""},
        {"bytes=0-1,5-6", 200, 0, 1000, ""},
        {"items=0-1", 200, 0, 1000, ""},
        {"bytes=x-3", 200, 0, 1000, ""},
        {"bytes=99999999999999999999-", 200, 0, 1000, ""},
    };
    // Content-Type is checked on every case, 416 included, so even a refused range keeps the MP4
    // type.
    for (const char* target : {"/media.mp4", "/tfile"}) {
        for (const auto& c : cases) {
            HttpReply r = httpGet(port, target, std::string("Range: ") + c.range + "\r\n");
            EXPECT_EQ(r.status, c.status) << target << " " << c.range;
            EXPECT_TRUE(r.body == data.substr(c.from, c.to - c.from)) << target << " " << c.range;
            EXPECT_EQ(r.header("content-range"), c.contentRange) << target << " " << c.range;
            EXPECT_EQ(r.header("content-type"), httpConstContentMP4);
        }
    }
}

// The HEAD and the GET go in one write; readReply with head = true reads no body, so any body
// bytes sent for HEAD would be taken as the start of the GET reply and break it.
TEST_F(RangeTest, HeadSendsTheHeadOnlyAndKeepsTheConnection) {
    TestConn c(port);
    ASSERT_TRUE(c.send("HEAD /media.mp4 HTTP/1.1\r\nHost: t\r\nRange: bytes=10-19\r\n\r\n"
                       "GET /media.mp4 HTTP/1.1\r\nHost: t\r\n\r\n"));
    HttpReply head, get;
    ASSERT_TRUE(c.readReply(&head, true));
    EXPECT_EQ(head.status, 206);
    // The length is that of the requested range 10-19, though none of those bytes are sent.
    EXPECT_EQ(head.header("content-length"), "10");
    ASSERT_TRUE(c.readReply(&get));
    EXPECT_TRUE(get.body == data);
}

// ---- Chunked replies of a growing file ------------------------------------------------------

// The file the handler streams, its "still growing" marker, and what the
// handler saw of its sends.
std::string growPath, growMarker;
// 99 means the handler has not finished; the tests poll until it changes. -1 records a failed
// chunk send, and any other value is the result of vxHttpEndChunks.
std::atomic<int> growResult{99};

// Reads the file in buffer-sized pieces and sends each as a chunk. At end of file it waits 20 ms
// and retries while the marker exists; once the marker is gone it ends the chunked body.
int streamGrowing(HTTPREQ* req) {
    std::unique_ptr<FILE, int (*)(FILE*)> fp(std::fopen(growPath.c_str(), "rb"), std::fclose);
    if (!fp) return jerr(req, -8);
    req->contentType = httpConstContentMPEGTS;
    vxHttpSetChunked(req);
    // A length of -1 with chunked mode set sends no Content-Length. If the header fails, the
    // handler leaves growResult at 99.
    if (vxSendHTTPHeader(req, -1) < 0) return 0;
    char buf[8174];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, fp.get());
        if (n == 0) {
            // access failing means the marker has been removed, so the writer has finished.
            if (access(growMarker.c_str(), F_OK) != 0) {
                // Complete: one more read catches bytes written before the marker went.
                n = std::fread(buf, 1, sizeof buf, fp.get());
                // The writer appends first and removes the marker afterwards. An end of file seen
                // before the removal may predate the last append, so this one extra read picks
                // those bytes up before the stream ends.
                if (n == 0) break;
            } else {
                // Leaves the wait when the service stops, so a marker left behind cannot keep the
                // handler looping.
                if (vxServiceStopping()) return 0;
                // fread keeps the stream's end-of-file flag set; clearing it lets the next fread
                // see bytes appended since.
                std::clearerr(fp.get());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
        }
        // A failed chunk send means the client has gone, which the mid-stream test waits for as
        // -1.
        if (vxHttpSendChunk(req, buf, n) < 0) {
            growResult = -1;
            return 0;
        }
    }
    growResult = vxHttpEndChunks(req);
    return 0;
}

class ChunkTest : public HttpServerTest {
protected:
    void configure() override {
        // streamGrowing is a plain function without captures, so it reads its paths and result
        // from globals that each test's configure resets.
        growPath = path("seg.ts");
        growMarker = growPath + ".p";
        growResult = 99;
        vxRegHttpIP("tgrow", streamGrowing, VXACC_PUBLIC);
    }
    // The file is reopened in append mode on each call and closed at once, so the handler's
    // separate FILE sees the new bytes.
    void append(const std::string& bytes) {
        std::ofstream(growPath, std::ios::binary | std::ios::app) << bytes;
    }
};

// The marker is made before the request, so the handler starts in "still growing" mode and must
// send part1 before part2 exists.
TEST_F(ChunkTest, GrowingFileIsSentWhileItIsWritten) {
    std::string part1 = pattern(30000, 1), part2 = pattern(50000, 2);
    writeFile(growMarker, "processing...\n");
    append(part1);
    TestConn c(port);
    ASSERT_TRUE(c.send("GET /tgrow HTTP/1.1\r\nHost: t\r\n\r\n"));
    HttpReply r;
    ASSERT_TRUE(c.readHead(&r));
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.chunked);
    EXPECT_EQ(r.header("content-type"), httpConstContentMPEGTS);
    // The first part arrives while the file is still growing.
    std::string got, piece;
    bool error = false;
    while (got.size() < part1.size() && c.readChunk(&piece, &error)) got += piece;
    ASSERT_TRUE(got == part1);
    // part2 is appended before the marker is removed, the order the handler's final read relies
    // on.
    append(part2);
    ::unlink(growMarker.c_str());
    while (c.readChunk(&piece, &error)) got += piece;
    EXPECT_FALSE(error);
    EXPECT_TRUE(got == part1 + part2);
    // The handler notes its result just after its last write.
    for (int i = 0; i < 1000 && growResult == 99; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(growResult, 0);
    // The connection carries the next request.
    ASSERT_TRUE(c.send("GET /tgrow HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c.readReply(&r));
    EXPECT_TRUE(r.body == part1 + part2);
}

// The client reads only the head and then closes while the handler is still waiting on a growing
// file.
TEST_F(ChunkTest, ClientLeavingMidStreamEndsTheHandler) {
    writeFile(growMarker, "processing...\n");
    append(pattern(20000));
    {
        TestConn c(port);
        ASSERT_TRUE(c.send("GET /tgrow HTTP/1.1\r\nHost: t\r\n\r\n"));
        HttpReply r;
        ASSERT_TRUE(c.readHead(&r));
    }  // gone while the file still grows
    // The handler learns on a later send; keep the file growing until it does.
    for (int i = 0; i < 2000 && growResult == 99; ++i) {
        append(pattern(8192, i));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(growResult, -1);
    ::unlink(growMarker.c_str());
    // A later request on a new connection still gets 200, so the failed stream left the server
    // working.
    EXPECT_EQ(httpGet(port, "/jstat").status, 200);
}

// ---- Bodies read by the handler --------------------------------------------------------------

std::atomic<int64_t> copied{-2};

class BodyTest : public HttpServerTest {
protected:
    void configure() override {
        // -2 can never be a byte count or an error count from the copy, so it marks "handler not
        // run yet".
        copied = -2;
        vxRegHttpIP("twr", [](HTTPREQ* req) {
            // The file is opened relative to the server's working directory; the tests read it
            // back as path("upload.bin").
            int fd = ::open("upload.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            // Copies exactly Content-Length bytes from the connection into the file; n is the
            // number actually copied, e.g. 10 when the client stops early.
            int64_t n = vxWriteFromConToFile(req, fd, req->contentLength);
            ::close(fd);
            copied = n;
            mpPutStrFmt(req->mp, "{\"s\":0,\"n\":%Ld}\n", n);
            return 0;
        }, VXACC_RAWBODY);
        // Reads three lines into an 8-byte buffer, then two single bytes, then up to 64 bytes in
        // one read, then one more byte. Each result is added to the "|"-separated output so the
        // test can trace every step.
        vxRegHttpIP("tlines", [](HTTPREQ* req) {
            // Lines, then single bytes, then whatever is left.
            std::string out;
            char line[8];
            for (int i = 0; i < 3; ++i) {
                // n is the number of characters kept, without the line end. For "second-is-long"
                // and a size of 8, seven characters "second-" are kept, n is 7 and the rest of the
                // line is skipped.
                int n = vxHttpGetHeaderLine(req, line, sizeof line);
                out += std::to_string(n) + ":" + line + "|";
            }
            int c1 = vxHttpGetChar(req), c2 = vxHttpGetChar(req);
            out += std::string(1, static_cast<char>(c1)) + std::string(1, static_cast<char>(c2)) + "|";
            char rest[64];
            int64_t n = vxHttpRead(req, rest, sizeof rest);
            // A non-positive read adds nothing; the final vxHttpGetChar shows what the reader
            // returns once the body is used up.
            out += std::string(rest, n > 0 ? n : 0) + "|" + std::to_string(vxHttpGetChar(req));
            mpPutStrFmt(req->mp, "{\"s\":0,\"o\":%J}\n", out.c_str());
            return 0;
        }, VXACC_RAWBODY);
        // Echoes parameters a, b and q as JSON strings, so the tests can see query and form values
        // merged into one list.
        vxRegHttpIP("tform", [](HTTPREQ* req) {
            mpPutStrFmt(req->mp, "{\"s\":0,\"a\":%J,\"b\":%J,\"q\":%J}\n", plGetVal(req->params, "a"),
                        plGetVal(req->params, "b"), plGetVal(req->params, "q"));
            return 0;
        }, VXACC_PUBLIC);
    }
};

// A body of 3 MiB + 17 bytes sent in 100000-byte pieces makes the handler copy across many reads.
// The request queued right behind it must stay untouched by that copy.
TEST_F(BodyTest, BodyIsCopiedInPiecesAndTheNextRequestIsLeftAlone) {
    std::string body = pattern(3 * 1024 * 1024 + 17);
    TestConn c(port);
    ASSERT_TRUE(c.send("POST /twr HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n"));
    for (size_t off = 0; off < body.size(); off += 100000) ASSERT_TRUE(c.send(body.substr(off, 100000)));
    // A request right behind the body, in the same write as its end.
    ASSERT_TRUE(c.send("GET /tform?a=next HTTP/1.1\r\nHost: t\r\n\r\n"));
    HttpReply r1, r2;
    ASSERT_TRUE(c.readReply(&r1));
    // The reported count equals the whole body, and the file on disk must match it byte for byte.
    EXPECT_EQ(jsonMember(r1.body, "n"), std::to_string(body.size()));
    EXPECT_TRUE(readFile(path("upload.bin")) == body);
    ASSERT_TRUE(c.readReply(&r2));
    EXPECT_EQ(jsonMember(r2.body, "a"), "next");
}

TEST_F(BodyTest, ShortBodyStopsTheCopyAndTheServerGoesOn) {
    TestConn c(port);
    ASSERT_TRUE(c.send("POST /twr HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n0123456789"));
    // With the write side shut, the server sees end of input after 10 of the 1000 announced bytes;
    // it must close and still report the partial count.
    c.shutdownWrite();  // the client gives up after 10 of 1000 bytes
    EXPECT_TRUE(c.waitClosed());
    // Waits up to 10 s for the handler to store its count.
    for (int i = 0; i < 1000 && copied == -2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(copied, 10);
    EXPECT_EQ(httpGet(port, "/tform?a=1").status, 200);
}

TEST_F(BodyTest, LinesAndBytesStayWithinTheBody) {
    std::string body = "first\r\nsecond-is-long\nx\r\nAB tail";
    TestConn c(port);
    // The next request follows the body in the same write, so any read past Content-Length would
    // eat its bytes.
    ASSERT_TRUE(c.send("POST /tlines HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\n\r\n" + body + "GET /tform?a=2 HTTP/1.1\r\nHost: t\r\n\r\n"));
    HttpReply r1, r2;
    ASSERT_TRUE(c.readReply(&r1));
    // A long line keeps size-1 characters and skips the rest; the end of the
    // body gives -1, never bytes of the next request.
    EXPECT_EQ(jsonMember(r1.body, "o"), "5:first|7:second-|1:x|AB| tail|-1");
    ASSERT_TRUE(c.readReply(&r2));
    EXPECT_EQ(jsonMember(r2.body, "a"), "2");
}

TEST_F(BodyTest, UrlEncodedFormsJoinTheQueryParameters) {
    // %26 must decode to "&" and "+" to a space, while q comes from the query string.
    std::string form = "a=1%262&b=x+y";
    TestConn c(port);
    ASSERT_TRUE(c.send("POST /tform?q=z HTTP/1.1\r\nHost: t\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form));
    HttpReply r;
    ASSERT_TRUE(c.readReply(&r));
    EXPECT_EQ(r.body, "{\"s\":0,\"a\":\"1&2\",\"b\":\"x y\",\"q\":\"z\"}\n");
    // Larger than the form limit: refused without reading it.
    setU32("vxMaxFormSize", 100);
    TestConn big(port);
    ASSERT_TRUE(big.send("POST /tform HTTP/1.1\r\nHost: t\r\nContent-Length: 5000\r\n\r\n"));
    ASSERT_TRUE(big.readReply(&r));
    EXPECT_EQ(r.status, 413);
    EXPECT_TRUE(big.waitClosed());
}

// ---- Multipart uploads -----------------------------------------------------------------------

std::string lastUpload;

class MultipartTest : public HttpServerTest {
protected:
    void configure() override {
        // 64 KiB keeps any field larger than that (the 70000-byte case gives -44), while file
        // parts of several MiB must still be accepted by streaming them to disk.
        setU32("vxMaxFormSize", 64 * 1024);  // far below the file sent
        setU32("vxSessionTTL", 0);
        fs::create_directories(path("dest"));
        vxRegErrStr(-3, "Malformed request");
        vxRegErrStr(-44, "Exceed Max Length");
        vxRegHttpIP("tup", [](HTTPREQ* req) {
            HttpParts parts;
            // A non-zero rc is returned as a JSON error, so the failure tests compare its code
            // through member "s".
            int rc = httpHandleMParts(req, &parts);
            if (rc) return jerr(req, rc);
            std::string list;
            for (const auto& p : parts.parts) {
                // The list holds "name=value;" for fields and "name=file:fileName;" for files; a
                // file whose name reduces to nothing shows as "more=file:;".
                list += p.name + "=" + (p.isFile ? "file:" + p.fileName : p.value) + ";";
                // A file part's value is the path of its copy on disk. Only parts with a usable
                // file name are moved into dest.
                if (p.isFile && !p.fileName.empty()) {
                    std::string to = "dest/" + p.fileName;
                    if (std::rename(p.value.c_str(), to.c_str()) != 0) return jerr(req, -17);
                }
            }
            lastUpload = list;
            mpPutStrFmt(req->mp, "{\"s\":0,\"l\":%J}\n", list.c_str());
            return 0;
        }, VXACC_DEVICE | VXACC_SESSION);  // like the upload commands: multipart bodies are left unread anyway
    }

    // Each part follows "--boundary" and a CRLF, and the last part is followed by "--boundary--".
    // Each part ends in CRLF, which is the line end before the next delimiter.
    static std::string form(const std::string& boundary, const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& p : parts) out += "--" + boundary + "\r\n" + p;
        return out + "--" + boundary + "--\r\n";
    }
    static std::string field(const std::string& name, const std::string& value) {
        return "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
    }
    static std::string file(const std::string& name, const std::string& fileName, const std::string& data) {
        return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n";
    }
    // The boundary parameter goes into the header exactly as given, so tests can quote it or leave
    // it empty. With expect set, the body is sent only after an interim 100 has been read, and any
    // other reply is returned at once.
    HttpReply post(const std::string& boundaryParam, const std::string& body, bool expect = false) {
        TestConn c(port);
        std::string head = "POST /tup HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=" +
                           boundaryParam + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                           (expect ? "Expect: 100-continue\r\n" : "") + "\r\n";
        HttpReply r;
        c.send(head);
        if (expect) {
            // The body goes only after the server asks for it.
            HttpReply cont;
            if (!c.readHead(&cont, false) || cont.status != 100) return cont;
        }
        // 7001-byte pieces put delimiters at shifting offsets within the server's reads.
        for (size_t off = 0; off < body.size(); off += 7001) c.send(body.substr(off, 7001));
        c.readReply(&r);
        return r;
    }
    // Counts the regular files still in "up"; a missing folder counts as 0, and any leftover means
    // a refused or dropped part kept its file.
    size_t leftInUploadDir() {
        size_t n = 0;
        if (fs::exists(path("up")))
            for (auto& e : fs::directory_iterator(path("up"))) n += e.is_regular_file();
        return n;
    }
};

TEST_F(MultipartTest, FilesLargerThanMemoryLimitsStreamToDisk) {
    // Data that holds most of the boundary, to test the search across reads.
    std::string b = "----vxBoundary7MA4YWxk";
    // After 5 MiB + 3 bytes, far over the form limit, the data holds "\r\n--" and the first 10
    // boundary characters, then "x": a near-match that must be kept as data.
    std::string data = pattern(5 * 1024 * 1024 + 3) + "\r\n--" + b.substr(0, 10) + "x" + pattern(100);
    // This part holds every boundary character but the last, then "!--", so the match fails only
    // at its final byte.
    std::string small = "\r\n--" + b.substr(0, b.size() - 1) + "!--";
    // The client path "C:\\fakepath\\video one.mp4" must reduce to its last element, and a file
    // name of ".." to nothing; the next test expects that part's file to be discarded.
    std::string body = form(b, {field("args", "d=.d1x2"), file("file", "C:\\fakepath\\video one.mp4", data),
                                file("more", "..", "dropped"), file("note", "small.txt", small)});
    HttpReply r = post(b, body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(jsonMember(r.body, "l"), "args=d=.d1x2;file=file:video one.mp4;more=file:;note=file:small.txt;")
        << r.body;
    EXPECT_TRUE(readFile(path("dest/video one.mp4")) == data);
    EXPECT_EQ(readFile(path("dest/small.txt")), small);
    EXPECT_EQ(leftInUploadDir(), 0u);  // the part without a usable name is gone too
}

TEST_F(MultipartTest, ExpectContinueAndQuotedBoundary) {
    // Space and semicolon in the boundary force the quoted form of the parameter, which must be
    // unquoted before matching.
    std::string b = "a b;c";
    std::string body = form(b, {file("file", "x.bin", pattern(200000))});
    HttpReply r = post("\"" + b + "\"", body, true);
    EXPECT_EQ(jsonMember(r.body, "s"), "0") << r.status << r.body;
    EXPECT_TRUE(readFile(path("dest/x.bin")) == pattern(200000));
}

// Every malformed form must give its error code, leave no file in "up", and leave the server
// answering.
TEST_F(MultipartTest, BadFormsAreRefusedAndLeaveNothingBehind) {
    std::string b = "XyZ";
    std::string full = form(b, {field("a", "1"), file("file", "f.bin", pattern(300000))});
    struct Case {
        const char* what;
        std::string boundary, body;
        const char* s;
    } cases[] = {
        {"no boundary at all", b, "just some text\r\n", "-3"},
        {"cut before the end", b, full.substr(0, full.size() - 2000), "-3"},
        {"no line end after boundary", b, "--XyZxx\r\n" + full, "-3"},
        {"field over the limit", b, form(b, {field("a", std::string(70000, 'v'))}), "-44"},
        {"header line too long", b, "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(9000, 'n') +
                                        "\"\r\n\r\nv\r\n--XyZ--\r\n", "-3"},
        {"boundary parameter missing", "", full, "-3"},
    };
    for (const auto& c : cases) {
        HttpReply r = post(c.boundary, c.body);
        EXPECT_EQ(jsonMember(r.body, "s"), c.s) << c.what << ": " << r.body;
        EXPECT_EQ(leftInUploadDir(), 0u) << c.what;
    }
    EXPECT_EQ(httpGet(port, "/jstat").status, 200);
}

// Header names match in any case; names may be unquoted; a ";" inside quotes belongs to the value;
// a path keeps only its last element; a backslash-escaped quote stays in the name; and filename*
// with its UTF-8 percent escapes wins over filename. Content-Type fills contentType, other headers
// are ignored with 0, and a non-form-data disposition, an unterminated quote or a missing colon
// give -1.
TEST(MultipartHeader, PartHeaderLines) {
    struct Case {
        const char* line;
        int rc;
        const char* name;
        bool isFile;
        const char* fileName;
        const char* type;
    } cases[] = {
        {"Content-Disposition: form-data; name=\"a\"", 0, "a", false, "", ""},
        {"content-disposition: form-data; name=b; filename=\"x;y.txt\"", 0, "b", true, "x;y.txt", ""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"../../etc/passwd\"", 0, "f", true, "passwd", ""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"a\\\"q.txt\"", 0, "f", true, "a\"q.txt", ""},
        {"Content-Disposition: form-data; name=\"f\"; filename=\"x\"; filename*=UTF-8''caf%C3%A9.jpg", 0, "f",
         true, "caf\xc3\xa9.jpg", ""},
        {"Content-Type: image/jpeg", 0, "", false, "", "image/jpeg"},
        {"X-Other: 1", 0, "", false, "", ""},
        {"Content-Disposition: inline; name=\"a\"", -1, "", false, "", ""},
        {"Content-Disposition: form-data; name=\"unterminated", -1, "unterminated", false, "", ""},
        {"no colon here", -1, "", false, "", ""},
    };
    for (const auto& c : cases) {
        HttpPart p;
        EXPECT_EQ(vxHttpParseMPartsHeader(c.line, &p), c.rc) << c.line;
        // Fields are only checked on success; on -1 whatever the parser left in the part is not
        // relied on.
        if (c.rc) continue;
        EXPECT_EQ(p.name, c.name) << c.line;
        EXPECT_EQ(p.isFile, c.isFile) << c.line;
        EXPECT_EQ(p.fileName, c.fileName) << c.line;
        EXPECT_EQ(p.contentType, c.type) << c.line;
    }
}

// ---- Keep-alive -------------------------------------------------------------------------------

class KeepAliveTest : public HttpServerTest {
protected:
    void configure() override {
        // Answers with vxHttpConTrack, which the tests expect to stay the same across requests on
        // one connection and to differ between connections.
        vxRegHttpIP("ttrack", [](HTTPREQ* req) {
            mpPutStrFmt(req->mp, "{\"s\":0,\"c\":%u}\n", vxHttpConTrack(req));
            return 0;
        }, VXACC_PUBLIC);
    }
};

TEST_F(KeepAliveTest, OneConnectionCarriesManyRequests) {
    TestConn c(port);
    HttpReply a, b, d;
    ASSERT_TRUE(c.send("GET /ttrack HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c.readReply(&a));
    ASSERT_TRUE(c.send("GET /ttrack HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c.readReply(&b));
    // A kept-alive HTTP/1.1 reply carries no Connection header.
    EXPECT_EQ(a.header("connection"), "");
    EXPECT_EQ(jsonMember(a.body, "c"), jsonMember(b.body, "c"));
    // Pipelined: two requests in one write, two replies in order.
    ASSERT_TRUE(c.send("GET /ttrack HTTP/1.1\r\nHost: t\r\n\r\nGET /ttrack?x=1 HTTP/1.1\r\nHost: t\r\n\r\n"));
    ASSERT_TRUE(c.readReply(&a));
    ASSERT_TRUE(c.readReply(&d));
    EXPECT_EQ(jsonMember(d.body, "c"), jsonMember(b.body, "c"));
    // Another connection is another track.
    EXPECT_NE(jsonMember(httpGet(port, "/ttrack").body, "c"), jsonMember(b.body, "c"));
}

TEST_F(KeepAliveTest, CloseWhenTheClientSaysSo) {
    struct Case {
        const char* request;
        bool staysOpen;
        const char* connectionHeader;
    } cases[] = {
        {"GET /ttrack HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", false, "close"},
        {"GET /ttrack HTTP/1.0\r\n\r\n", false, "close"},
        {"GET /ttrack HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, "keep-alive"},
        {"GET /ttrack HTTP/1.1\r\nHost: t\r\n\r\n", true, ""},
    };
    for (const auto& c : cases) {
        TestConn conn(port);
        HttpReply r;
        ASSERT_TRUE(conn.send(c.request));
        ASSERT_TRUE(conn.readReply(&r)) << c.request;
        EXPECT_EQ(r.header("connection"), c.connectionHeader) << c.request;
        if (c.staysOpen) {
            ASSERT_TRUE(conn.send("GET /ttrack HTTP/1.1\r\nHost: t\r\n\r\n"));
            EXPECT_TRUE(conn.readReply(&r)) << c.request;
        } else {
            EXPECT_TRUE(conn.waitClosed()) << c.request;
        }
    }
}

}  // namespace
