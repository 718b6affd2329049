// A server database and one mounted scratch folder, in process: the volume's
// fi rows are written by the tests themselves, and commands are called
// through the command table as the framework would.
#pragma once
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "browse_commands.h"
#include "errors.h"
#include "library_state.h"
#include "mount.h"
#include "sql.h"
#include "tables.h"
#include "tmp_tables.h"
#include "volume_db.h"

// Gives each test its own server database and one mounted scratch volume whose fi rows the test
// writes itself. SetUp must run first: it mounts the folder's vol subfolder and leaves the volume
// number in vol and the mount in mt, which addRow, addFile and id all read. run feeds a parsed
// query to the handler with the given name and returns the packet text, and json parses that text.
class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The suite, the test name and the process id give each test its own folder, and
        // remove_all clears one left behind by an earlier run.
        dir = std::string(BRENLA_TEST_TMP) + "/browse_" + info->test_suite_name() + "_" + info->name() + "_" +
              std::to_string(getpid());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/vol");
        // Registers every error message, so error replies carry the jerrStr text that the
        // bad-input tests compare against.
        for (const VXErrorText& e : kVXErrorTable) vxRegErrStr(e.code, e.message);
        ASSERT_EQ(vxOpenServerDBs(dir + "/vx.db"), 0);
        doSqlExec(vxDB, "%s", kCreateVol);
        doSqlExec(vxDB, "%s", kCreateMt);
        tmpTableInit();
        initCombinedTable();
        setMyDeviceId("device-A");
        setTdbDataDir("");
        PLSpace p;
        // The vname gives the volume the display name that the breadcrumb reply shows for its
        // root.
        plParseQuery(&p, "m=" + dir + "/vol&vname=Holidays");
        bool existed = false;
        ASSERT_EQ(vxMountFolder(p, &vol, &existed), 0);
        mt = findVXMount(vol);
        ASSERT_TRUE(mt);
    }
    void TearDown() override {
        mt.reset();
        unmountAllForShutdown();
        vxCloseServerDBs();
    }

    // Inserts a row into the volume's fi and the combined table; returns its number.
    int64_t addRow(const std::string& columns, const std::string& values) {
        // values go into the SQL unescaped, so callers quote them; columns must not name v,
        // because v is always written as the mounted volume.
        EXPECT_EQ(doSqlExec(mt->db, "insert into fi (v,%s) values (%u,%s);", columns.c_str(), vol, values.c_str()), 0)
            << values;
        int64_t row = vxLastInsertRowId(mt->db);
        // The combined copy reuses the volume's row number as i, so an id built from that number
        // finds the same row in both tables.
        doSqlExec(vxTMPDB, "insert into fi (i,v,%s) values (%Ld,%u,%s);", columns.c_str(), row, vol, values.c_str());
        return row;
    }
    // A file or folder on disk below the volume, with its row.
    int64_t addFile(const std::string& rel, char cls, const std::string& extraColumns = "",
                    const std::string& extraValues = "") {
        std::filesystem::path path = dir + "/vol/" + rel;
        std::filesystem::create_directories(path.parent_path());
        if (cls == 'd') std::filesystem::create_directories(path);
        else std::ofstream(path) << "data";
        // Folders and names without a dot get an empty e; any other name keeps the dot, as in
        // ".mp3".
        std::string ext = cls == 'd' || path.extension().empty() ? "" : path.extension().string();
        // extraColumns and extraValues each start with a comma, as in ",p1,k" and
        // ",'hidden','note'".
        return addRow("f,e,c,s,m" + extraColumns, "'" + quote(rel) + "','" + ext + "','" + std::string(1, cls) +
                                                        "',4,1677672000" + extraValues);
    }
    static std::string quote(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    }

    // Runs a command with a query string; the whole reply text.
    std::string run(const std::string& name, const std::string& query,
                    const std::vector<CommandImpl>& table = browseCommands()) {
        HTTPREQ req;
        // An empty query leaves params unset, which is how the tests reach the commands'
        // missing-parameter reply.
        if (!query.empty()) {
            req.params = &req.paramStore;
            plParseQuery(req.params, query);
        }
        VXPKT mp;
        req.mp = &mp;
        for (const CommandImpl& c : table)
            if (name == c.name) {
                EXPECT_EQ(c.handler(&req), 0) << name;
            }
        return mp.data;
    }
    // The reply as JSON; it must be one object and one newline.
    Json::Value json(const std::string& name, const std::string& query,
                     const std::vector<CommandImpl>& table = browseCommands()) {
        std::string text = run(name, query, table);
        Json::Value v;
        EXPECT_TRUE(parse(text, &v)) << name << "?" << query << ": " << text;
        return v;
    }
    static bool parse(const std::string& text, Json::Value* out) {
        // Rejects a reply that lacks a final newline or ends in two of them, then parses only the
        // text before that newline.
        if (text.size() < 2 || text.back() != '\n' || text[text.size() - 2] == '\n') return false;
        Json::CharReaderBuilder b;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        std::string errs;
        return r->parse(text.data(), text.data() + text.size() - 1, out, &errs) && out->isObject();
    }
    std::string id(char kind, int64_t row, const std::string& ext = "") const {
        char buf[64];
        // For kind f, volume 1, row 26 and ".mp3" this gives ".f1x1a.mp3": both numbers in hex,
        // with an x between them.
        std::snprintf(buf, sizeof buf, ".%c%xx%llx%s", kind, vol, static_cast<long long>(row), ext.c_str());
        return buf;
    }

    std::string dir;
    uint32_t vol = 0;
    VXMountRef mt;
};
