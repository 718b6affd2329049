// The file commands served in process on loopback, over one mounted scratch
// volume that the indexer has walked: requests go through the framework as
// a client's would, and a test can make the Nth file call fail.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "errors.h"
#include "file_calls.h"
#include "file_commands.h"
#include "index_walk.h"
#include "library_state.h"
#include "mount.h"
#include "server_fixture.h"
#include "sql.h"
#include "tables.h"
#include "test_client.h"
#include "tmp_tables.h"
#include "volume_db.h"

class FilesTest : public HttpServerTest {
protected:
    std::string vol;  // the volume's folder
    uint32_t volNo = 0;

    // Files the volume holds before it is walked (relative path, content).
    virtual std::vector<std::pair<std::string, std::string>> library() {
        return {{"keep.bin", "OLD"}, {"A/x.txt", "ax"}, {"A/sub/y.txt", "ay"}, {"B/.hidden", "h"}};
    }

    void configure() override {
        for (const VXErrorText& e : kVXErrorTable) vxRegErrStr(e.code, e.message);
        doSqlExec(vxDB, "%s", kCreateVol);
        doSqlExec(vxDB, "%s", kCreateMt);
        tmpTableInit();
        initCombinedTable();
        setTdbDataDir("");
        for (const CommandImpl& c : fileCommands())
            vxRegHttpIP(c.name, c.handler, std::string(c.name) == "jwr" ? VXACC_RAWBODY : VXACC_PUBLIC);
        vol = dir + "/vol";
        std::filesystem::create_directories(vol);
        for (const auto& [rel, text] : library()) put(vol + "/" + rel, text);
        PLSpace p;
        plParseQuery(&p, "m=" + vol + "&vname=Scratch");
        bool existed = false;
        ASSERT_EQ(vxMountFolder(p, &volNo, &existed), 0);
        VXMountRef mt = findVXMount(volNo);
        doMyIndexing(mt.get());
    }
    void TearDown() override {
        os::clearFileFaults();
        HttpServerTest::TearDown();
        unmountAllForShutdown();
    }

    static void put(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    static std::string get(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // One request on a new connection; the reply.
    HttpReply request(const std::string& target, const std::string& body = "", const std::string& headers = "") {
        TestConn c(port);
        c.send("POST /" + target + " HTTP/1.1\r\nHost: t\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n" + headers + "\r\n" + body);
        HttpReply r;
        c.readReply(&r);
        return r;
    }
    Json::Value json(const std::string& target, const std::string& body = "") {
        HttpReply r = request(target, body);
        Json::Value v;
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> reader(b.newCharReader());
        std::string errs;
        EXPECT_TRUE(r.body.size() > 1 && r.body.back() == '\n' &&
                    reader->parse(r.body.data(), r.body.data() + r.body.size() - 1, &v, &errs))
            << target << ": " << r.status << " " << r.body;
        return v;
    }
    // A multipart form with boundary "XyZ" from (name, file name, data) parts.
    struct FormPart {
        std::string name, file, data;
    };
    static std::string form(const std::vector<FormPart>& parts, bool close = true) {
        std::string out;
        for (const auto& p : parts) {
            out += "--XyZ\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
            if (!p.file.empty()) out += "; filename=\"" + p.file + "\"";
            out += "\r\n\r\n" + p.data + "\r\n";
        }
        return close ? out + "--XyZ--\r\n" : out;
    }
    HttpReply postForm(const std::string& command, const std::string& body) {
        return request(command, body, "Content-Type: multipart/form-data; boundary=XyZ\r\n");
    }

    // Rows of the volume's index and of the combined table by path.
    int64_t row(const std::string& rel, char* cls = nullptr) {
        VXMountRef mt = findVXMount(volNo);
        VXSQL q;
        if (vxBeginSQL(&q, mt->db, "select i,c from fi where f=?1;") != 0) return 0;
        q.bindText(1, rel);
        if (vxStepSQL(&q) != 1) return 0;
        if (cls) *cls = q.text(1)[0];
        return q.i64(0);
    }
    std::string combinedPath(int64_t row) {
        VXSQL q;
        if (vxBeginSQL(&q, vxTMPDB, "select f from fi where v=%u and i=%Ld;", volNo, row) != 0 || vxStepSQL(&q) != 1)
            return "<none>";
        return q.text(0);
    }
    std::string id(char kind, int64_t row) const {
        char buf[64];
        std::snprintf(buf, sizeof buf, ".%c%xx%llx", kind, volNo, static_cast<long long>(row));
        return buf;
    }
    // Names in a folder that a client never sees: our temporaries.
    static int temporaries(const std::string& folder) {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            n += e.path().filename().string().rfind(".brenla-tmp-", 0) == 0;
        return n;
    }
};
