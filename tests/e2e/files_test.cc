// File operations and uploads end to end: one server over a copy of the
// fixture library takes uploads in every form, makes, renames, copies,
// deletes and locks, and refuses hostile names; a second one is killed in
// the middle of an upload and resumes it after its restart.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

// A connection that sends what it is told, for requests cut short.
class RawConn {
public:
    explicit RawConn(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
    }
    ~RawConn() { close(); }
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test program.
    // The count of bytes sent is not checked.
    void send(const std::string& bytes) {
        if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Everything the server sends until it closes.
    std::string readAll() {
        // recv is repeated until it returns 0, when the server closes, or an error. A server that
        // keeps the connection open therefore blocks this call.
        std::string out;
        char buf[4096];
        ssize_t n;
        while (fd_ >= 0 && (n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, n);
        return out;
    }
    // close() may be called more than once, including from the destructor after an explicit close,
    // because fd_ is reset to -1.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Each part is {name, content} or {name, content, filename}. For example, {{"d", "x"}} gives
// --XyZ, a Content-Disposition line with name="d", a blank line, x, and the closing --XyZ--. When
// close is false, the closing delimiter is left off, for bodies that are sent cut short.
std::string form(const std::vector<std::vector<std::string>>& parts, bool close = true) {
    std::string out;
    for (const auto& p : parts) {
        out += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p[0] + "\"";
        if (p.size() > 2) out += "; filename=\"" + p[2] + "\"";
        out += "\r\n\r\n" + p[1] + "\r\n";
    }
    return close ? out + "--XyZ--\r\n" : out;
}
// The boundary here must match the "XyZ" written by form().
const std::string kFormType = "Content-Type: multipart/form-data; boundary=XyZ\r\n";

// The library copy and its server, shared by the tests of one suite.
struct Library {
    // The server is owned by the Library and is stopped or removed with it.
    std::unique_ptr<ServerUnderTest> s;
    std::string lib, canary;
    // The volume number is 0 until start() has mounted lib.
    uint32_t vol = 0;

    // Everything is laid out before the server starts, so the first index sees it. This includes
    // the fixture music and small photos, empty folders for the tests, files with known contents,
    // a gone/.tdb/ls that looks like another volume's data, and a link out of the volume.
    explicit Library(const std::string& name) {
        s = std::make_unique<ServerUnderTest>(name, "vxSessionTTL 0\n");
        lib = s->workDir() + "/lib";
        canary = s->workDir() + "/canary";
        fs::create_directories(canary);
        copyFixtureFolders(lib, {"music"});
        copyFixtureFolders(lib + "/photos", {"photos/small"});
        for (const char* d : {"up", "docs/inner", "gone", "swap", "links"}) fs::create_directories(lib + "/" + d);
        writeFile(lib + "/docs/a.txt", "AAA");
        writeFile(lib + "/docs/inner/deep.txt", "deep");
        writeFile(lib + "/docs/taken.txt", "taken");
        writeFile(lib + "/gone/file.txt", "x");
        writeFile(lib + "/gone/.tdb/ls", "another volume's data");
        // canary/.. is the work folder, so this writes <work>/outside.txt, which the link in
        // links/ then points to.
        writeFile(canary + "/../outside.txt", "outside");
        fs::create_symlink(s->workDir() + "/outside.txt", lib + "/links/out.txt");
    }
    bool start() {
        if (!s->start()) return false;
        // lib is mounted under the name "Family", which UploadFolderOfADeviceTwiceADay expects to
        // see back.
        Json::Value v = reply("/jmnt?m=" + lib + "&vname=Family");
        vol = v["v"].asUInt();
        // start() succeeds only with a non-zero volume number and a finished index. Before that,
        // rowOf() and id() could not find the rows.
        return vol && s->waitForLog("index,end," + lib + ",");
    }

    // An empty body sends GET, anything else sends POST. An unparsable reply fails the running
    // test, but a value is still returned.
    Json::Value reply(const std::string& target, const std::string& body = "", const std::string& headers = "") {
        HttpReply r = httpRequest(s->port(), body.empty() ? "GET" : "POST", target, headers, body);
        Json::Value v;
        EXPECT_TRUE(parseReply(r.body, &v)) << target << ": " << r.status << " " << r.body;
        return v;
    }
    HttpReply post(const std::string& command, const std::string& body) {
        return httpRequest(s->port(), "POST", "/" + command, kFormType, body);
    }
    // An id is a dot, the kind letter ('d' for folders, 'f' for files), the volume through hexOf,
    // "x" and the row through hexOf. A missing row gives 0 and fails the running test.
    std::string id(char kind, const std::string& rel) {
        int64_t row = rowOf(lib, rel);
        EXPECT_NE(row, 0) << rel;
        return std::string(".") + kind + hexOf(vol) + "x" + hexOf(row);
    }
    // The empty relative path gives the row of the volume's own root folder.
    std::string root() { return id('d', ""); }
    // The item record of an id.
    Json::Value record(const std::string& id) { return reply("/jfi?d=1&f=" + id)["f"][0]; }
};

// One Library and one server serve every test of the suite. Changes made by one test, such as
// uploads, renames or replaced files, are still there for the tests after it.
class FilesE2E : public ::testing::Test {
protected:
    // If the start fails, ASSERT_TRUE leaves SetUpTestSuite early, and the log is printed with the
    // failure.
    static void SetUpTestSuite() {
        lib_ = new Library("files");
        ASSERT_TRUE(lib_->start()) << lib_->s->log();
    }
    static void TearDownTestSuite() {
        // At the end of the suite, the whole server log must hold no AddressSanitizer report.
        EXPECT_EQ(lib_->s->log().find("AddressSanitizer"), std::string::npos);
        delete lib_;
    }
    Library& L() { return *lib_; }
    static Library* lib_;
    // The fixture photo is read again for each test object and is used as the bytes of every
    // upload.
    const std::string photo = readFile(std::string(BRENLA_FIXTURE_DIR) + "/photos/2021/IMG_0001.jpg");
};
Library* FilesE2E::lib_ = nullptr;

TEST_F(FilesE2E, RawUploadWholeAndInPieces) {
    // The photo must exceed 120000 bytes so that the 50000-byte pieces below leave a non-empty
    // third piece.
    ASSERT_GT(photo.size(), 120000u);
    const std::string size = std::to_string(photo.size());
    // Query fields as used here: d is the destination folder id, f the name, s the announced size,
    // t the modification time and w the write offset. The whole file is sent in one request.
    Json::Value v = L().reply("/jwr?d=" + L().id('d', "up") + "&f=whole.jpg&s=" + size + "&t=1600000000&w=0", photo);
    EXPECT_EQ(v["s"].asInt(), 0);
    // e 1 means the upload is complete, with o the bytes on disk and i the new file's id.
    ASSERT_EQ(v["e"].asInt(), 1) << v;
    EXPECT_EQ(v["o"].asUInt64(), photo.size());
    EXPECT_EQ(v["i"].asString(), L().id('f', "up/whole.jpg"));
    EXPECT_TRUE(readFile(L().lib + "/up/whole.jpg") == photo);
    struct stat st;
    ASSERT_EQ(::stat((L().lib + "/up/whole.jpg").c_str(), &st), 0);
    // The file's modification time is taken from t.
    EXPECT_EQ(st.st_mtime, 1600000000);
    // The record's kind "i" marks a finished file. A file still being uploaded shows "p".
    EXPECT_EQ(L().record(v["i"].asString())["c"].asString(), "i");

    // In three pieces, over an older file that stays whole until the last.
    std::string older = L().lib + "/photos/small/small 320x240.jpg";
    // The existing file's bytes are kept to show that the pieces do not touch it until the upload
    // completes.
    const std::string oldBytes = readFile(older);
    // "+" in the name decodes to a blank, so this upload targets the existing "small 320x240.jpg".
    std::string target = "/jwr?d=" + L().id('d', "photos/small") + "&f=small+320x240.jpg&s=" + size + "&t=1600000001";
    v = L().reply(target + "&w=0", photo.substr(0, 50000));
    ASSERT_EQ(v["e"].asInt(), 0) << v;
    std::string id = v["i"].asString();
    // Uploading over an existing file keeps that file's row, and therefore its id.
    EXPECT_EQ(id, L().id('f', "photos/small/small 320x240.jpg"));  // the row keeps its number
    EXPECT_EQ(v["o"].asInt(), 50000);
    Json::Value rec = L().record(id);
    EXPECT_EQ(rec["c"].asString(), "p");
    // While partial, the record gives w as the bytes received so far and s as the announced size.
    EXPECT_EQ(rec["w"].asInt(), 50000);
    EXPECT_EQ(rec["s"].asUInt64(), photo.size());
    EXPECT_TRUE(readFile(older) == oldBytes);
    // A continuation names the upload by id and must give as w exactly the bytes already on disk,
    // here 50000.
    v = L().reply("/jwr?i=" + id + "&w=50000", photo.substr(50000, 50000));
    EXPECT_EQ(v["e"].asInt(), 0);
    EXPECT_EQ(v["o"].asInt(), 100000);
    EXPECT_TRUE(readFile(older) == oldBytes);
    // The third piece brings the total to the announced size. Only now does the old file's content
    // change, all at once.
    v = L().reply("/jwr?i=" + id + "&w=100000", photo.substr(100000));
    EXPECT_EQ(v["e"].asInt(), 1);
    EXPECT_TRUE(readFile(older) == photo);
    EXPECT_EQ(L().record(id)["c"].asString(), "i");
    // Asked again after the last reply was lost: done.
    v = L().reply("/jwr?i=" + id + "&w=100000", photo.substr(100000));
    // A repeated last piece is answered as complete with the full size, so a client that lost the
    // reply can retry.
    EXPECT_EQ(v["e"].asInt(), 1);
    EXPECT_EQ(v["o"].asUInt64(), photo.size());
}

TEST_F(FilesE2E, RawUploadRefusals) {
    std::string up = L().id('d', "up");
    // r.bin is announced at 10 bytes, but only 5 are sent, so it stays an open upload (e 0) for
    // the cases below.
    Json::Value v = L().reply("/jwr?d=" + up + "&f=r.bin&s=10&t=1&w=0", "01234");
    std::string id = v["i"].asString();
    ASSERT_EQ(v["e"].asInt(), 0) << v;
    // Each case gives the query, the body, the expected e code and a label. With 5 bytes on disk,
    // w=6 gives -1, and 5 + 7 bytes past the announced 10 gives -2. Missing or unknown arguments
    // give -4, a folder of that name -5, and a w>0 with nothing to continue -6.
    struct Case {
        std::string query, body;
        int e;
        const char* what;
    } cases[] = {
        {"i=" + id + "&w=6", "x", -1, "w past the bytes on disk"},
        {"i=" + id + "&w=5", "56789ab", -2, "more bytes than announced"},
        {"d=" + up + "&f=r2.bin&s=0&t=1&w=0", "x", -4, "no size"},
        {"d=" + up + "&f=r2.bin&s=3&w=0", "x", -4, "no time"},
        {"d=.d99x1&f=r2.bin&s=3&t=1&w=0", "x", -4, "no such folder"},
        {"i=.f99x1&w=0", "x", -4, "no such file"},
        {"d=" + L().root() + "&f=docs&s=3&t=1&w=0", "x", -5, "a folder of that name"},
        {"d=" + up + "&f=never.bin&s=3&t=1&w=2", "x", -6, "no upload to continue"},
    };
    for (const Case& c : cases) {
        HttpReply r = httpRequest(L().s->port(), "POST", "/jwr?" + c.query, "", c.body);
        Json::Value got;
        ASSERT_TRUE(parseReply(r.body, &got)) << c.what << ": " << r.body;
        EXPECT_EQ(got["e"].asInt(), c.e) << c.what << ": " << r.body;
    }
    // r.bin never reached its announced size, so it never appears under its final name.
    EXPECT_FALSE(fs::exists(L().lib + "/up/r.bin"));  // a file too long never took the name
    EXPECT_FALSE(fs::exists(L().lib + "/up/r2.bin"));
    EXPECT_EQ(L().record(L().id('d', "docs"))["c"].asString(), "d");
    // /jwr with no arguments at all is answered with s -20.
    EXPECT_EQ(L().reply("/jwr")["s"].asInt(), -20);
    // A refused piece is answered before its body is sent: no 100 Continue.
    RawConn c(L().s->port());
    // The piece asks for Expect: 100-continue but names w=99 past the 5 bytes on disk. The refusal
    // must come before any body is sent, so the answer holds no 100 Continue line.
    c.send("POST /jwr?i=" + id + "&w=99 HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n");
    std::string answer = c.readAll();
    EXPECT_EQ(answer.find("100 Continue"), std::string::npos) << answer;
    EXPECT_NE(answer.find("\"e\":-1"), std::string::npos) << answer;
}

TEST_F(FilesE2E, ClientGoneMidPieceThenResumedAndOneWriterPerUpload) {
    const std::string size = std::to_string(photo.size());
    std::string query = "/jwr?d=" + L().id('d', "up") + "&f=resumed.jpg&s=" + size + "&t=1600000002&w=0";
    // Counts the "files,jwr," lines in the server log so far. This measures how many /jwr requests
    // the server has finished logging.
    auto pieces = [&] {
        std::string log = L().s->log();
        int n = 0;
        for (size_t at = log.find("files,jwr,"); at != std::string::npos; at = log.find("files,jwr,", at + 1)) ++n;
        return n;
    };
    int before = pieces();
    {
        // The headers announce the whole photo, but only 70000 bytes follow. The connection stays
        // open until the end of the block.
        RawConn c(L().s->port());
        c.send("POST " + query + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + size + "\r\n\r\n" + photo.substr(0, 70000));
        // While the piece is being written, a second piece for the same upload.
        int64_t row = 0;
        // Polls every 50 ms for up to 600 times, about 30 seconds, until the upload has a row.
        for (int i = 0; i < 600 && !(row = rowOf(L().lib, "up/resumed.jpg")); ++i) ::usleep(50000);
        // Bytes of an open upload go to lib/.brenla-partial, named after its row through hexOf.
        std::string partial = L().lib + "/.brenla-partial/" + hexOf(row);
        for (int i = 0; i < 600 && (!fs::exists(partial) || fs::file_size(partial) < 70000); ++i) ::usleep(50000);
        // While the first piece is still being written, a second writer for the same upload is
        // refused with -6.
        Json::Value other = L().reply("/jwr?i=" + L().id('f', "up/resumed.jpg") + "&w=0", "zz");
        EXPECT_EQ(other["e"].asInt(), -6) << other;
    }
    // The first piece ends when its client is gone.
    ASSERT_TRUE(L().s->waitForLog("files,jwr,", before + 2));
    std::string id = L().id('f', "up/resumed.jpg");
    Json::Value rec = L().record(id);
    EXPECT_EQ(rec["c"].asString(), "p");
    // All 70000 bytes received before the client left are kept, and the record still shows "p".
    int64_t w = rec["w"].asInt64();
    EXPECT_EQ(w, 70000);
    EXPECT_FALSE(fs::exists(L().lib + "/up/resumed.jpg"));
    // Resuming from w with the rest of the photo completes the upload, and the result is
    // byte-for-byte the photo.
    Json::Value v = L().reply("/jwr?i=" + id + "&w=" + std::to_string(w), photo.substr(w));
    EXPECT_EQ(v["e"].asInt(), 1) << v;
    EXPECT_TRUE(readFile(L().lib + "/up/resumed.jpg") == photo);
}

TEST_F(FilesE2E, StreamedFormUploads) {
    std::string dest = L().id('d', "up");
    // /mup reads "args" first, which gives the destination, then streams each file part to disk.
    // The reply is the text "ok" with an HTML content type.
    HttpReply r = L().post("mup", form({{"args", "d=" + dest + "&v=1"}, {"file", photo, "m1.jpg"}, {"file", "two", "m2.txt"}}));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "ok");
    EXPECT_EQ(r.headers["content-type"].rfind("text/html", 0), 0u) << r.headers["content-type"];
    EXPECT_TRUE(readFile(L().lib + "/up/m1.jpg") == photo);
    EXPECT_EQ(readFile(L().lib + "/up/m2.txt"), "two");
    EXPECT_EQ(L().record(L().id('f', "up/m1.jpg"))["c"].asString(), "i");

    // A file before "args": no destination yet.
    r = L().post("mup", form({{"file", "early", "early.txt"}, {"args", "d=" + dest}}));
    // A file part before "args" has no destination, so it is answered with 400, logged as noDest
    // and not written.
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(L().s->waitForLog(",noDest"));
    EXPECT_FALSE(fs::exists(L().lib + "/up/early.txt"));

    // The client goes away inside the second file: the first is kept, the
    // cut one never shows, not even as a temporary.
    std::string body = form({{"args", "d=" + dest}, {"file", "first", "g1.txt"}, {"file", photo, "g2.jpg"}}, false);
    {
        RawConn c(L().s->port());
        // Content-Length announces 100 bytes more than the unclosed body, and the last 1000 bytes
        // are not sent. The connection therefore ends inside the content of g2.jpg, which is the
        // last part.
        c.send("POST /mup HTTP/1.1\r\nHost: x\r\n" + kFormType + "Content-Length: " + std::to_string(body.size() + 100) +
               "\r\n\r\n" + body.substr(0, body.size() - 1000));
    }
    // The cut file is logged by its canonical path, since the work folder may sit behind a link.
    EXPECT_TRUE(L().s->waitForLog(",cut," + fs::canonical(L().lib).string() + "/up/g2.jpg"));
    EXPECT_EQ(readFile(L().lib + "/up/g1.txt"), "first");
    EXPECT_FALSE(fs::exists(L().lib + "/up/g2.jpg"));
    EXPECT_EQ(rowOf(L().lib, "up/g2.jpg"), 0);
    // No ".brenla-" temporary may remain in the upload folder.
    for (const auto& e : fs::directory_iterator(L().lib + "/up"))
        EXPECT_EQ(e.path().filename().string().rfind(".brenla-", 0), std::string::npos) << e.path();
}

TEST_F(FilesE2E, BufferedFormUploads) {
    std::string dest = L().id('d', "docs");
    // Each case gives a /jup form body and the plain-text answer expected. A missing d, an unknown
    // d and a form with no "file" part each give their own text.
    struct Case {
        std::string body, answer;
    } cases[] = {
        {form({{"d", dest}, {"file", "new text", "j1.txt"}}), "ok"},
        {form({{"file", "x", "j2.txt"}}), "missing dest"},
        {form({{"d", ".d99x9"}, {"file", "x", "j2.txt"}}), "destination not found"},
        {form({{"d", dest}, {"file", "replaced", "taken.txt"}}), "ok"},
        {form({{"d", dest}, {"other", "x", "j3.txt"}}), "deposit failed"},
    };
    // The cases run in order. "taken.txt" already exists in docs and is replaced with "ok".
    for (const Case& c : cases) {
        HttpReply r = L().post("jup", c.body);
        EXPECT_EQ(r.body, c.answer) << c.body;
    }
    EXPECT_EQ(readFile(L().lib + "/docs/j1.txt"), "new text");
    EXPECT_EQ(readFile(L().lib + "/docs/taken.txt"), "replaced");
    // An ordinary file of the owner's, not a private one of the upload folder.
    EXPECT_NE(fs::status(L().lib + "/docs/j1.txt").permissions() & fs::perms::others_read, fs::perms::none);
    EXPECT_NE(rowOf(L().lib, "docs/j1.txt"), 0);
    EXPECT_FALSE(fs::exists(L().lib + "/docs/j2.txt"));
    // A body that is not a multipart form is refused with 400.
    EXPECT_EQ(L().post("jup", "not a form").status, 400);
}

TEST_F(FilesE2E, HostileNamesAndFoldersThatLeaveTheVolume) {
    std::string root = L().root(), file = L().id('f', "docs/a.txt");
    // Each pair gives a name as it appears in a query (percent-encoded) and as it appears inside a
    // quoted form-data filename. Every one must be refused by every command below.
    const std::vector<std::pair<std::string, std::string>> names = {
        // query form, form-data form
        {"", ""}, {".", "."}, {"..", ".."}, {"..%2Fcanary%2Fx", "../canary/x"}, {"a%2Fb", "a/b"},
        {"a%5Cb", "a\\\\b"}, {"%2E%2E%5Cx", "..\\\\x"}, {".tdb", ".tdb"}, {".brenla-tmp-x", ".brenla-tmp-x"},
        {".brenla-partial", ".brenla-partial"}, {"a%00b", ""},
    };
    for (const auto& [q, f] : names) {
        // The expected refusal codes: /jwr refuses with e -4, while /jmk, /jrn and both /jil
        // fields refuse with s -19.
        EXPECT_EQ(L().reply("/jwr?d=" + root + "&f=" + q + "&s=1&t=1&w=0", "x")["e"].asInt(), -4) << q;
        EXPECT_EQ(L().reply("/jmk?d=" + root + "&t=1&n=" + q)["s"].asInt(), -19) << q;
        EXPECT_EQ(L().reply("/jrn?f=" + file + "&n=" + q)["s"].asInt(), -19) << q;
        EXPECT_EQ(L().reply("/jil?n=" + q + "&d=phone")["s"].asInt(), -19) << q;
        EXPECT_EQ(L().reply("/jil?n=me&d=" + q)["s"].asInt(), -19) << q;
        // Only the "a%00b" pair has an empty form name and is skipped here. The empty pair still
        // runs, as an empty filename.
        if (f.empty() && !q.empty()) continue;  // NUL cannot stand in a quoted form name
        EXPECT_EQ(L().post("mup", form({{"args", "d=" + root}, {"file", "x", f}})).status, 400) << f;
        EXPECT_EQ(L().post("jup", form({{"d", root}, {"file", "x", f}})).body, "deposit failed") << f;
    }
    // The NUL is tried in form data through the RFC 5987 filename* form, where it can be
    // percent-encoded.
    EXPECT_EQ(L().post("jup", "--XyZ\r\nContent-Disposition: form-data; name=\"d\"\r\n\r\n" + root +
                                  "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename*=UTF-8''a%00b"
                                  "\r\n\r\nx\r\n--XyZ--\r\n").body,
              "deposit failed");
    // Refused names are logged with the badName marker, and docs/a.txt keeps its content.
    EXPECT_TRUE(L().s->waitForLog(",badName,"));
    EXPECT_EQ(readFile(L().lib + "/docs/a.txt"), "AAA");

    // A folder swapped for a link out of the volume after it was indexed.
    std::string swap = L().id('d', "swap");
    // The indexed swap folder is replaced by a link to the canary folder. Its id now leads out of
    // the volume.
    fs::remove(L().lib + "/swap");
    fs::create_directory_symlink(L().canary, L().lib + "/swap");
    // Every command aimed through that id is refused, each with its own code. The canary folder
    // must stay empty.
    EXPECT_EQ(L().reply("/jwr?d=" + swap + "&f=x.txt&s=1&t=1&w=0", "x")["e"].asInt(), -4);
    EXPECT_EQ(L().reply("/jmk?d=" + swap + "&t=1&n=x")["s"].asInt(), -30);
    EXPECT_EQ(L().reply("/jcp?f=" + file + "&d=" + swap)["s"].asInt(), -14);
    EXPECT_EQ(L().reply("/jrn?f=" + file + "&d=" + swap)["s"].asInt(), -14);
    EXPECT_EQ(L().post("mup", form({{"args", "d=" + swap}, {"file", "x", "x.txt"}})).status, 400);
    EXPECT_EQ(L().post("jup", form({{"d", swap}, {"file", "x", "x.txt"}})).body, "destination not found");
    EXPECT_TRUE(fs::is_empty(L().canary));
    // The volume's root is never deleted, renamed or moved.
    EXPECT_EQ(L().reply("/jrm?f=" + root)["s"].asInt(), -19);
    // The root refuses both a rename and a move into another folder with -19.
    EXPECT_EQ(L().reply("/jrn?f=" + root + "&n=x")["s"].asInt(), -19);
    EXPECT_EQ(L().reply("/jrn?f=" + root + "&d=" + L().id('d', "up"))["s"].asInt(), -19);
}

TEST_F(FilesE2E, FoldersRenameCopyDeleteLock) {
    // jmk, twice: the second finds it.
    EXPECT_EQ(L().reply("/jmk?d=" + L().id('d', "docs") + "&t=1&n=made")["s"].asInt(), 0);
    // The folder exists on disk and has a row of kind "d". Making it again answers 0.
    EXPECT_TRUE(fs::is_directory(L().lib + "/docs/made"));
    EXPECT_EQ(L().record(L().id('d', "docs/made"))["c"].asString(), "d");
    EXPECT_EQ(L().reply("/jmk?d=" + L().id('d', "docs") + "&t=1&n=made")["s"].asInt(), 0);
    // t=3 is refused with -7, and a name already taken by a file is refused with -18.
    EXPECT_EQ(L().reply("/jmk?d=" + L().id('d', "docs") + "&t=3&n=x")["s"].asInt(), -7);
    EXPECT_EQ(L().reply("/jmk?d=" + L().id('d', "docs") + "&t=1&n=a.txt")["s"].asInt(), -18);

    // A folder renamed: the ids below it are served at once.
    std::string deep = L().id('f', "docs/inner/deep.txt");
    // The file's record shows its new path at once, and its unchanged id serves its content.
    EXPECT_EQ(L().reply("/jrn?f=" + L().id('d', "docs/inner") + "&n=renamed")["s"].asInt(), 0);
    EXPECT_EQ(L().record(deep)["f"].asString(), "docs/renamed/deep.txt");
    EXPECT_EQ(L().s->get("/" + deep).body, "deep");
    // Onto an existing name: refused, nothing replaced.
    EXPECT_EQ(L().reply("/jrn?f=" + L().id('f', "docs/a.txt") + "&n=taken.txt")["s"].asInt(), -9);
    // A rename onto the existing taken.txt answered -9 and left a.txt as it was.
    EXPECT_EQ(readFile(L().lib + "/docs/a.txt"), "AAA");
    // Moved under its own name, then into a file: not a folder.
    EXPECT_EQ(L().reply("/jrn?f=" + deep + "&d=" + L().id('d', "up"))["s"].asInt(), 0);
    // Given only d, the move keeps the file's name. A file id as the destination is refused with
    // -18.
    EXPECT_EQ(L().record(deep)["f"].asString(), "up/deep.txt");
    EXPECT_EQ(L().reply("/jrn?f=" + deep + "&d=" + L().id('f', "docs/a.txt"))["s"].asInt(), -18);

    // jcp: into a folder, over a file, a folder as source.
    EXPECT_EQ(L().reply("/jcp?f=" + L().id('f', "docs/a.txt") + "&d=" + L().id('d', "up"))["s"].asInt(), 0);
    EXPECT_EQ(readFile(L().lib + "/up/a.txt"), "AAA");
    EXPECT_NE(rowOf(L().lib, "up/a.txt"), 0);
    // Copying onto a file id replaces that file's content: up/deep.txt now holds "AAA".
    EXPECT_EQ(L().reply("/jcp?f=" + L().id('f', "docs/a.txt") + "&d=" + L().id('f', "up/deep.txt"))["s"].asInt(), 0);
    EXPECT_EQ(readFile(L().lib + "/up/deep.txt"), "AAA");
    // A folder as the source of jcp is refused with -12.
    EXPECT_EQ(L().reply("/jcp?f=" + L().id('d', "docs") + "&d=" + L().id('d', "up"))["s"].asInt(), -12);

    // jrm: a folder with an entry that cannot go (another volume's data).
    std::string gone = L().id('d', "gone");
    Json::Value v = L().reply("/jrm?f=" + gone);
    // The ".tdb/ls" below gone cannot be deleted, so jrm answers -34. It reports o 3 and f 1, the
    // folder's record stays, and its ordinary file is gone.
    EXPECT_EQ(v["s"].asInt(), -34) << v;
    EXPECT_EQ(v["o"].asInt(), 3);  // the id, its file, the folder
    EXPECT_EQ(v["f"].asInt(), 1);
    EXPECT_EQ(L().record(gone)["c"].asString(), "d");
    EXPECT_FALSE(fs::exists(L().lib + "/gone/file.txt"));
    EXPECT_TRUE(fs::exists(L().lib + "/gone/.tdb/ls"));
    // A link pointing out: the link goes, its target stays.
    EXPECT_EQ(L().reply("/jrm?f=" + L().id('d', "links"))["s"].asInt(), 0);
    // Deleting the folder with the outward link removes the link and the folder, but not the
    // link's target.
    EXPECT_FALSE(fs::exists(L().lib + "/links"));
    EXPECT_EQ(readFile(L().s->workDir() + "/outside.txt"), "outside");

    // jlc twice.
    EXPECT_EQ(L().reply("/jlc?f=" + L().id('f', "docs/a.txt") + "&t=1")["s"].asInt(), 0);
    // A second lock request, without t, answers -15. An unknown id answers -8.
    EXPECT_EQ(L().reply("/jlc?f=" + L().id('f', "docs/a.txt"))["s"].asInt(), -15);
    EXPECT_EQ(L().reply("/jlc?f=.f99x1")["s"].asInt(), -8);
}

TEST_F(FilesE2E, UploadFolderOfADeviceTwiceADay) {
    // jil returns the chain of folders for a user and device: the volume root, .upload,
    // .upload/<n>-<d> and a dated folder whose name starts with "20".
    Json::Value first = L().reply("/jil?n=Anna&d=phone");
    ASSERT_EQ(first["s"].asInt(), 0) << first;
    ASSERT_EQ(first["p"].size(), 4u);
    EXPECT_EQ(first["p"][0]["p"].asString(), "");
    EXPECT_EQ(first["p"][0]["m"].asString(), "Family");
    EXPECT_EQ(first["p"][1]["p"].asString(), ".upload");
    EXPECT_EQ(first["p"][2]["p"].asString(), ".upload/Anna-phone");
    EXPECT_EQ(first["p"][3]["p"].asString().rfind(".upload/Anna-phone/20", 0), 0u);
    // A second request the same day returns the identical chain, so no second dated folder is
    // made.
    Json::Value second = L().reply("/jil?n=Anna&d=phone");
    EXPECT_EQ(second, first);
    // A request without the d field is answered with -20.
    EXPECT_EQ(L().reply("/jil?n=Anna")["s"].asInt(), -20);
    // The dated folder takes uploads.
    std::string dated = first["p"][3]["i"].asString();
    // An upload to the dated folder's id completes in one piece (e 1).
    EXPECT_EQ(L().reply("/jwr?d=" + dated + "&f=p.txt&s=2&t=1&w=0", "hi")["e"].asInt(), 1);
    EXPECT_EQ(readFile(L().lib + "/" + first["p"][3]["p"].asString() + "/p.txt"), "hi");
}

// The server dies in the middle of a piece; after its restart the upload
// resumes from what reached the disk, and the bytes end up identical.
TEST(FilesRestartE2E, KilledMidPieceThenResumed) {
    // This test uses its own library and server, separate from the suite's shared one, because it
    // kills its server.
    Library L("files_kill");
    ASSERT_TRUE(L.start());
    const std::string photo = readFile(std::string(BRENLA_FIXTURE_DIR) + "/photos/2021/IMG_0001.jpg");
    const std::string size = std::to_string(photo.size());
    std::string id;
    {
        RawConn c(L.s->port());
        // The whole photo is announced, but only 60000 bytes are sent, and the connection is held
        // open.
        c.send("POST /jwr?d=" + L.id('d', "up") + "&f=k.jpg&s=" + size + "&t=1600000003&w=0 HTTP/1.1\r\nHost: x\r\n"
               "Content-Length: " + size + "\r\n\r\n" + photo.substr(0, 60000));
        // Until the row is there and its partial holds the bytes sent.
        for (int i = 0; i < 600 && !rowOf(L.lib, "up/k.jpg"); ++i) ::usleep(50000);
        id = L.id('f', "up/k.jpg");
        // The partial file is named after the row part of the id, the text after the 'x'.
        std::string partial = L.lib + "/.brenla-partial/" + id.substr(id.find('x') + 1);
        for (int i = 0; i < 600 && (!fs::exists(partial) || fs::file_size(partial) < 60000); ++i) ::usleep(50000);
        // The kill happens only once exactly the 60000 bytes sent are on disk.
        ASSERT_EQ(fs::file_size(partial), 60000u);
        // The server dies with the piece still open. The final name must not exist afterwards.
        L.s->killHard();
    }
    EXPECT_FALSE(fs::exists(L.lib + "/up/k.jpg"));
    ASSERT_TRUE(L.s->start());
    // Waits for a second index end line, the one written after the restart.
    ASSERT_TRUE(L.s->waitForLog("index,end," + L.lib + ",", 2));
    Json::Value rec = L.record(id);
    EXPECT_EQ(rec["c"].asString(), "p");  // the walk after the restart kept the upload
    int64_t w = rec["w"].asInt64();
    // The offset after the restart is what reached the disk before the kill.
    EXPECT_EQ(w, 60000);
    Json::Value v = L.reply("/jwr?i=" + id + "&w=" + std::to_string(w), photo.substr(w));
    EXPECT_EQ(v["e"].asInt(), 1) << v;
    EXPECT_TRUE(readFile(L.lib + "/up/k.jpg") == photo);
    // The resumed upload ends with the record marked as a finished file.
    EXPECT_EQ(L.record(id)["c"].asString(), "i");
}

}  // namespace
