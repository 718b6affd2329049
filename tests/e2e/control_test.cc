// The Brenla command line against the real server and a local HTTPS stand-in
// of the account service (cloudd) with certificates made here by openssl.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "cloud_service.h"
#include "http_client.h"
#include "process.h"
#include "server_harness.h"

namespace fs = std::filesystem;

namespace {

// The result of one Brenla run. The code stays -1 only until brenla() copies in the exit code of
// the process it started.
struct BrenlaRun {
    int code = -1;
    std::string out;  // stdout and stderr together
};

// Runs Brenla with the server's data home and working folder.
BrenlaRun brenla(const ServerUnderTest& s, std::vector<std::string> args) {
    // The program path and --work-dir go in front of the caller's arguments, so each test names
    // only the action. For example, {"--send", "0x5000C"} runs as Brenla --work-dir <work> --send
    // 0x5000C. The vector is taken by value, so the insert changes only this copy.
    args.insert(args.begin(), {std::string(BRENLA_BIN_DIR) + "/Brenla", "--work-dir", s.workDir()});
    os::RunOptions opts;
    // XDG_DATA_HOME points into the server's work folder. That is why appLog() and the config.json
    // checks look below datahome/Brenla rather than in the user's real data folder.
    opts.env = {"XDG_DATA_HOME=" + s.workDir() + "/datahome"};
    // Each run is given at most two minutes before the process is stopped.
    opts.timeLimit = std::chrono::seconds(120);
    os::ProcessResult r = os::runProcess(args, opts);
    return {r.exitCode, r.output};
}

// The last line of the output that is a JSON object.
Json::Value lastJson(const std::string& out) {
    // Brenla may print plain text before its JSON reply, so the whole output is scanned line by
    // line.
    std::istringstream in(out);
    std::string line, last;
    // Only lines that begin with '{' are candidates, and a later one replaces an earlier one, so
    // the final JSON reply wins.
    while (std::getline(in, line))
        if (!line.empty() && line[0] == '{') last = line;
    Json::Value v;
    // If no line began with '{', the empty string fails to parse and v stays null. A null value
    // reads as false from asBool() and 0 from asInt(), so a missing reply shows up as a failed
    // expectation rather than a crash.
    Json::Reader().parse(last, v);
    return v;
}

// The log path follows from the XDG_DATA_HOME set in brenla():
// <work>/datahome/Brenla/logs/Brenla.log.
std::string appLog(const ServerUnderTest& s) { return readFile(s.workDir() + "/datahome/Brenla/logs/Brenla.log"); }

TEST(ControlCommandLine, StatusCertificateAndShutdownById) {
    ServerUnderTest s("ctl_send", "vxSessionTTL 86400\n");
    ASSERT_TRUE(s.start());
    // The status command, sent while the server runs and is started with a one-day session
    // lifetime.
    BrenlaRun stat = brenla(s, {"--send", "0x5000C"});
    EXPECT_EQ(stat.code, 0) << stat.out;
    Json::Value v = lastJson(stat.out);
    EXPECT_TRUE(v["result"].asBool()) << stat.out;  // flag 8 passed with the token, sessions on
    EXPECT_TRUE(v["online"].asBool()) << stat.out;

    // The certificate file is removed first, so its existence after 0x5000D shows that this
    // command wrote it.
    fs::remove(s.workDir() + "/u.cert.pem");
    BrenlaRun cert = brenla(s, {"--send", "0x5000D"});
    EXPECT_EQ(cert.code, 0) << cert.out;
    EXPECT_TRUE(fs::exists(s.workDir() + "/u.cert.pem"));

    // --read-tst prints the fields of the server's tst file as JSON, and the check below rebuilds
    // the file's single line from them. The order is device id, HTTP port, HTTPS port, UDP port
    // and token, each separated by one blank and ending with a line break.
    BrenlaRun tst = brenla(s, {"--read-tst"});
    ASSERT_EQ(tst.code, 0) << tst.out;
    Json::Value t = lastJson(tst.out);
    EXPECT_EQ(t["httpPort"].asInt(), s.port());
    std::string text = s.tstText();
    EXPECT_EQ(text, t["deviceId"].asString() + " " + std::to_string(s.port()) + " " +
                        std::to_string(t["httpsPort"].asInt()) + " " + std::to_string(t["udpPort"].asInt()) + " " +
                        t["token"].asString() + "\n");

    // 0x5000E asks the server to end, and its reply must still report success before the server
    // goes away.
    BrenlaRun bye = brenla(s, {"--send", "0x5000E"});
    EXPECT_EQ(bye.code, 0) << bye.out;
    EXPECT_TRUE(lastJson(bye.out)["result"].asBool());
    s.shutdown();  // waits for the end the command began
    // With no server left, the same status command fails with exit code 1, result false and an
    // idle value of 60.
    BrenlaRun after = brenla(s, {"--send", "0x5000C"});
    EXPECT_EQ(after.code, 1);
    EXPECT_FALSE(lastJson(after.out)["result"].asBool());
    EXPECT_EQ(lastJson(after.out)["idle"].asInt(), 60);
    std::string log = appLog(s);
    // The failure is logged under its command id, and the sent shutdown is logged as an operation.
    EXPECT_NE(log.find("[Error]0x5000C failed"), std::string::npos) << log;
    EXPECT_NE(log.find("[Operation]Send 0x5000E"), std::string::npos);
    EXPECT_EQ(log.find(t["token"].asString()), std::string::npos);  // the token is never logged
}

TEST(ControlCommandLine, TheTokenStandsForASessionOnlyWhenShown) {
    ServerUnderTest s("ctl_token", "vxSessionTTL 86400\n");
    ASSERT_TRUE(s.start());
    // Brenla sends the session token with its request, so /jvol answers with s 0.
    BrenlaRun vol = brenla(s, {"--get", "/jvol"});
    ASSERT_EQ(vol.code, 0) << vol.out;
    EXPECT_EQ(lastJson(vol.out)["s"].asInt(), 0) << vol.out;
    // The same /jvol sent by the harness without the token is refused with s -1. This shows the
    // token is what stands for the session.
    Json::Value plain = commandReply(s, "/jvol");  // the same request without the token
    EXPECT_EQ(plain["s"].asInt(), -1);
    // The tst file holds the token, so its mode must be exactly 0600: read and write for the owner
    // only.
    struct stat st {};
    ASSERT_EQ(::stat(s.tstPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    s.shutdown();
}

TEST(ControlCommandLine, CloudRequestsVerifyTheCertificate) {
    ServerUnderTest s("ctl_cloud");  // only its folders: Brenla needs no running server here
    CloudService good("good", CloudService::Cert::Good);
    ASSERT_TRUE(good.start());

    // /jt answers with a challenge in "t". Brenla's output shows the full Set-Cookie header
    // carrying it, while the app log must hold only the masked form with *** and never the
    // challenge itself.
    BrenlaRun jt = brenla(s, {"--cloud-base", good.base(), "--ca-file", good.caFile(), "--cloud", "/jt"});
    ASSERT_EQ(jt.code, 0) << jt.out;
    Json::Value v = lastJson(jt.out);
    std::string challenge = v["t"].asString();
    EXPECT_EQ(challenge.size(), 16u) << jt.out;
    EXPECT_NE(jt.out.find("Set-Cookie: cloudd=" + challenge + "; Path=/; HttpOnly"), std::string::npos) << jt.out;
    EXPECT_NE(appLog(s).find("[Normal]Cookie: cloudd=***; Path=/; HttpOnly"), std::string::npos) << appLog(s);
    EXPECT_EQ(appLog(s).find("cloudd=" + challenge), std::string::npos);

    // A body well past the first buffer, whole.
    BrenlaRun big = brenla(s, {"--cloud-base", good.base(), "--ca-file", good.caFile(), "--cloud", "/big?n=300000"});
    // The /big?n=300000 reply is a JSON string of 300000 'x' characters, and it must arrive
    // complete.
    ASSERT_EQ(big.code, 0);
    EXPECT_EQ(lastJson(big.out)["b"].asString(), std::string(300000, 'x'));

    // Not trusted without the CA file.
    BrenlaRun unknown = brenla(s, {"--cloud-base", good.base(), "--cloud", "/jt"});
    // Without --ca-file, the certificate of the local service cannot be verified, so the request
    // fails with exit code 1.
    EXPECT_EQ(unknown.code, 1) << unknown.out;

    // A service whose certificate names another host: refused even though its CA file is given.
    CloudService wrong("wrongname", CloudService::Cert::WrongName);
    ASSERT_TRUE(wrong.start());
    BrenlaRun name = brenla(s, {"--cloud-base", wrong.base(), "--ca-file", wrong.caFile(), "--cloud", "/jt"});
    EXPECT_EQ(name.code, 1) << name.out;

    // A service whose certificate has expired: refused even though its CA file is given.
    CloudService expired("expired", CloudService::Cert::Expired);
    ASSERT_TRUE(expired.start());
    BrenlaRun old = brenla(s, {"--cloud-base", expired.base(), "--ca-file", expired.caFile(), "--cloud", "/jt"});
    EXPECT_EQ(old.code, 1) << old.out;

    // Each refusal is logged with its reason.
    std::string log = appLog(s);
    // Each search starts one character past the previous hit, so every refusal line counts once.
    // The three expected are the unknown CA, the wrong name and the expiry; the successful /jt and
    // /big runs must not add to the count.
    size_t refusals = 0;
    for (size_t at = log.find("[Error]GetCloud https://127.0.0.1:"); at != std::string::npos;
         at = log.find("[Error]GetCloud https://127.0.0.1:", at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 3u) << log;
    EXPECT_NE(log.find("expired"), std::string::npos) << log;
}

TEST(ControlHttpClient, CookiesHeadersPostProgressAndNoProxyForLoopback) {
    CloudService cloud("client", CloudService::Cert::Good);
    ASSERT_TRUE(cloud.start());
    ctl::HttpClient c;
    c.SetCaFile(cloud.caFile());
    // Port 9 on loopback has no listener. The request below can only succeed if loopback addresses
    // bypass the configured proxy.
    c.SetProxy("http://127.0.0.1:9");  // nothing listens there: loopback must not go through it
    c.SetRequestCookies("a=1; b=2");
    c.SetAdditionalHeaders("X-Test: yes\r\n");
    c.SetUrl(cloud.base() + "/echo");
    // The method is given in lower case, yet the echo below must report "GET", so the client sends
    // it in upper case.
    ASSERT_TRUE(c.SendHttpRequest("get")) << c.lastErrorText();
    EXPECT_EQ(c.statusCode(), "200");
    Json::Value echo = lastJson(c.responseContent());
    EXPECT_EQ(echo["c"].asString(), "a=1; b=2");
    EXPECT_EQ(echo["x"].asString(), "yes");
    EXPECT_EQ(echo["m"].asString(), "GET");

    // The URL is set again before the POST, and the body is form-encoded. The service decodes it,
    // so "+" becomes a blank and %26 becomes "&".
    c.SetUrl(cloud.base() + "/echo");
    c.SetPostData("a=posted+value%26more");
    ASSERT_TRUE(c.SendHttpRequest("POST")) << c.lastErrorText();
    echo = lastJson(c.responseContent());
    EXPECT_EQ(echo["m"].asString(), "POST");
    EXPECT_EQ(echo["a"].asString(), "posted value&more");

    // Each progress callback appends its percentage here.
    std::vector<double> seen;
    c.SetUrl(cloud.base() + "/big?n=300000");
    // The count is 12 characters for {"s":0,"b":" plus 300000 x characters, plus 2 for "} and 1
    // for the line break: 12 + 300000 + 2 + 1 = 300015.
    c.SetTotalSize(300015);  // {"s":0,"b":"..."} and its line break
    ASSERT_TRUE(c.SendHttpRequest("GET", [&](double p) { seen.push_back(p); }));
    EXPECT_EQ(c.rawResponse().size(), 300015u);
    ASSERT_GE(seen.size(), 2u);
    // Progress never goes backwards, it arrives at least twice, and the last report is exactly
    // 100.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    EXPECT_EQ(seen.back(), 100.0);

    // The total size is cleared so the small /jt request that follows is not measured against the
    // 300015 bytes.
    c.SetTotalSize(0);
    c.SetUrl(cloud.base() + "/jt");
    ASSERT_TRUE(c.SendHttpRequest("GET"));
    // The challenge cookie set by /jt is exposed to the caller as responseCookies(), beginning
    // with "cloudd=".
    EXPECT_EQ(c.responseCookies().rfind("cloudd=", 0), 0u) << c.responseCookies();

    c.SetUrl("https://127.0.0.1:9/jt");  // refused: a transport failure after three attempts
    EXPECT_FALSE(c.SendHttpRequest("GET"));
    // After the failed transport, both an error number and an error text must be set.
    EXPECT_NE(c.lastError(), 0u);
    EXPECT_FALSE(c.lastErrorText().empty());
}

TEST(ControlCommandLine, ALocationChangeMovesAFoldersDataAndTheServerKeepsItsRows) {
    // A session lifetime of 0 lets the harness's own requests through without a token.
    ServerUnderTest s("ctl_move", "vxSessionTTL 0\n");
    std::string music = s.workDir() + "/music";
    writeFile(music + "/song.mp3", std::string(1234, 'x'));
    ASSERT_TRUE(s.start());
    // Mounting the music folder returns its volume number. The index must finish before the song
    // has a row to look up.
    uint32_t vol = commandReply(s, "/jmnt?m=" + queryEncode(music))["v"].asUInt();
    ASSERT_GT(vol, 0u);
    ASSERT_TRUE(s.waitForLog("index,end," + music));
    int64_t row = rowOf(music, "song.mp3");
    ASSERT_GT(row, 0);
    // The new cache place has a blank in its name, which the quoted BrenlaDataDIR value in vx.cnf
    // must carry through.
    std::string cache = s.workDir() + "/cache place";
    fs::create_directories(cache);
    // --set-location with --yes is refused with exit code 1 while the server answers, so nothing
    // is moved under a running server.
    BrenlaRun running = brenla(s, {"--set-location", cache, "--yes"});
    EXPECT_EQ(running.code, 1) << running.out;  // refused while the server answers
    EXPECT_NE(running.out.find("the server is running"), std::string::npos);
    // The harness's shutdown returns 1 here, and the test relies on that value.
    ASSERT_EQ(s.shutdown(), 1);

    // The data files as the server left them, by inode.
    std::map<std::string, ino_t> before;
    // The inode of every regular file in the volume's .tdb folder is recorded. An unchanged inode
    // later proves the file was moved by rename and not copied.
    for (const auto& e : fs::directory_iterator(music + "/.tdb")) {
        struct stat st {};
        if (e.is_regular_file() && ::stat(e.path().c_str(), &st) == 0) before[e.path().filename()] = st.st_ino;
    }
    ASSERT_FALSE(before.empty());
    // config.json lists the music folder as a dir. This tells Brenla which folder's data to carry
    // to the new place.
    writeFile(s.workDir() + "/datahome/Brenla/config.json",
              "{\"dir\":[{\"info\":\"" + music + "\",\"duid\":\"\"}],\"username\":\"\"}");
    BrenlaRun move = brenla(s, {"--set-location", cache, "--yes"});
    ASSERT_EQ(move.code, 0) << move.out << appLog(s);
    EXPECT_FALSE(fs::exists(music + "/.tdb"));
    // The data lands below the cache place under the folder's full path. For a volume at /w/music,
    // .tdb ends up at <cache>/.tdb/w/music/.tdb.
    std::string moved = cache + "/.tdb" + music + "/.tdb";
    for (const auto& [name, ino] : before) {
        struct stat st {};
        ASSERT_EQ(::stat((moved + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_ino, ino) << name;
    }
    // vx.cnf now names the new place and clears the old one, each on a line of its own.
    std::string cnf = readFile(s.workDir() + "/vx.cnf");
    EXPECT_NE(cnf.find("BrenlaDataDIR \"" + cache + "\"\n"), std::string::npos) << cnf;
    EXPECT_NE(cnf.find("OldBrenlaDataDIR \"\"\n"), std::string::npos) << cnf;

    // After the restart the volume is still the only one, and its old row still serves the song
    // through its old id.
    ASSERT_TRUE(s.start());
    Json::Value vols = commandReply(s, "/jvol");
    ASSERT_EQ(vols["volumes"].size(), 1u);
    Json::Value item = commandReply(s, "/.f" + std::to_string(vol) + "x" + hexOf(row) + ".mp3?j=s");
    EXPECT_EQ(item["s"].asInt(), 0);
    // "l" is the song's length, the 1234 bytes written before the first start.
    EXPECT_EQ(item["l"].asInt(), 1234);
    EXPECT_EQ(s.shutdown(), 1);
    // The restarted server must open the moved files in place and not create fresh ones at the new
    // location.
    for (const auto& [name, ino] : before) {  // the same files, not new ones made at the new place
        struct stat st {};
        ASSERT_EQ(::stat((moved + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_ino, ino) << name;
    }
    EXPECT_FALSE(fs::exists(music + "/.tdb"));
}

TEST(ControlCommandLine, BadInputIsRefusedAndFilesStayAsTheyWere) {
    ServerUnderTest s("ctl_bad");
    // vx.cnf is read before any bad input, so its content can be compared afterwards.
    std::string cnfPath = s.workDir() + "/vx.cnf";
    std::string cnfBefore = readFile(cnfPath);
    // Each case gives the arguments, the expected exit code and text its output must contain.
    // Usage errors such as unknown options and malformed ids exit with 2, while refused values
    // exit with 1.
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;
    } cases[] = {
        {{"--frobnicate"}, 2, "unknown option --frobnicate"},
        {{"--send"}, 2, "--send needs ID"},
        {{"--send", "0x5zz"}, 2, "command id"},
        {{"--yes", "--no", "--carry-over"}, 2, "together"},
        {{"--cnf-set", "myHostName", "a\nvxSessionTTL 0"}, 1, "value without line breaks"},
        {{"--cnf-set", "my key", "1"}, 1, "without blanks"},
        {{"--settings", "nosuch=1"}, 2, "NAME=VALUE"},
        {{"--settings", "neverupdate=perhaps"}, 2, "NAME=VALUE"},
        {{"--check-location", s.workDir() + "/absent"}, 1, "cannot be used for cache path"},
        {{"--read-tst"}, 1, "cannot read"},
        {{"--get", "/jvol"}, 1, "GET /jvol"},  // no server
    };
    // Every case runs with no server started, which the last case relies on to make /jvol fail.
    for (const auto& c : cases) {
        BrenlaRun r = brenla(s, c.args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args[0] << ": " << r.out;
    }
    // None of the refused commands may have written vx.cnf or created config.json.
    EXPECT_EQ(readFile(cnfPath), cnfBefore);
    EXPECT_FALSE(fs::exists(s.workDir() + "/datahome/Brenla/config.json"));

    // Four numbers; a test installation (a "testBase" line) says so.
    BrenlaRun version = brenla(s, {"--version"});
    EXPECT_EQ(version.code, 0);
    // The plain version output is four dot-separated numbers and a line break, and nothing else.
    EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(\d+\.\d+\.\d+\.\d+\n)"))) << version.out;
    // A "testBase" line in vx.cnf adds ".TestBase" to the version. vx.cnf is then restored so
    // later steps see the original.
    writeFile(cnfPath, cnfBefore + "testBase 1\n");
    EXPECT_NE(brenla(s, {"--version"}).out.find(".TestBase\n"), std::string::npos);
    writeFile(cnfPath, cnfBefore);

    // A broken config.json is kept aside, not overwritten by the next save.
    writeFile(s.workDir() + "/datahome/Brenla/config.json", "{broken");
    // With a config.json that cannot be parsed, the setting is still saved and reported back. The
    // broken text is kept as config.json.bad, and the log names that file.
    BrenlaRun set = brenla(s, {"--settings", "galaxypath=/m3u"});
    EXPECT_EQ(set.code, 0) << set.out;
    EXPECT_EQ(readFile(s.workDir() + "/datahome/Brenla/config.json.bad"), "{broken");
    EXPECT_EQ(lastJson(set.out)["galaxypath"].asString(), "/m3u");
    EXPECT_NE(appLog(s).find("config.json.bad"), std::string::npos);
}

}  // namespace
