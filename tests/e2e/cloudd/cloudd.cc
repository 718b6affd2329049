// A stand-in for the account service, for tests: the framework's listener
// on HTTPS (u.cert.pem and u.key.pem of its working folder, made by the
// test) on a port the system picks, written into the start-up file of its
// own data folder (XDG_DATA_HOME).
//
//   /jt          {"s":0,"t":"<challenge>"} and a Set-Cookie header
//   /big?n=<N>   {"s":0,"b":"xxx..."} with N letters
//   /echo        {"s":0,"c":"<Cookie header>","x":"<X-Test header>","m":"<method>","a":"<parameter a>"}
//
// As the download host of updates:
//   /pcapp/update.json, /pcbjtest/update.json   the files update-pcapp.json and
//                update-pcbjtest.json of its working folder (404 when missing);
//                each request's target is added to requests.txt there
//   /dl/<name>   the file dl/<name> of its working folder
//
// The account work adds its commands here.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cfg.h"
#include "http.h"
#include "plspace.h"
#include "strlist.h"

namespace {

int jt(HTTPREQ* req) {
    std::string challenge = hexRand(8);
    req->extraHeaders += "Set-Cookie: cloudd=" + challenge + "; Path=/; HttpOnly\r\n";
    mpPutStrFmt(req->mp, "{\"s\":0,\"t\":%J}\n", challenge.c_str());
    return 0;
}

int big(HTTPREQ* req) {
    const char* n = plGetVal(req->params, "n");
    size_t count = n ? std::strtoul(n, nullptr, 10) : 0;
    if (count > (64u << 20)) count = 64u << 20;
    mpPutStr(req->mp, "{\"s\":0,\"b\":\"");
    mpPutStr(req->mp, std::string(count, 'x').c_str());
    mpPutStr(req->mp, "\"}\n");
    return 0;
}

int echo(HTTPREQ* req) {
    const char* cookie = vxHttpGetHeader(req, "Cookie");
    const char* x = vxHttpGetHeader(req, "X-Test");
    const char* a = plGetVal(req->params, "a");
    mpPutStrFmt(req->mp, "{\"s\":0,\"c\":%J,\"x\":%J,\"m\":%J,\"a\":%J}\n", cookie ? cookie : "", x ? x : "",
                req->method.c_str(), a ? a : "");
    return 0;
}

// The description a test left in the working folder.
int updateJson(HTTPREQ* req, const char* file) {
    if (FILE* f = std::fopen("requests.txt", "a")) {
        std::fprintf(f, "%s\n", req->target.c_str());
        std::fclose(f);
    }
    req->contentType = "application/json";
    vxHttpGetMyFile(req, file);  // 404 when the test left none
    return 0;
}

int download(HTTPREQ* req, const char* page) {
    std::string p = page;
    if (p.rfind("dl/", 0) != 0 || p.find('/', 3) != std::string::npos || p.size() == 3) return -1;
    req->pageWithPath = p;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (vxMainInit(argc, argv, "cloudd.log") != 0) return 2;
    vxRegAppVersion("cloudd");
    pcfgDef("httpPort", PCFG_UINT32, 0u)->setU32(0);
    pcfgDef("httpsPort", PCFG_UINT32, 0u)->setU32(0);
    pcfgDef("httpsAnyPort", PCFG_UINT32, 0u)->setU32(1);
    pcfgDef("vxSessionTTL", PCFG_UINT32, 0u)->setU32(0);
    vxReadCnfFile();
    vxRegHttpIP("jt", jt, VXACC_PUBLIC);
    vxRegHttpIP("big", big, VXACC_PUBLIC);
    vxRegHttpIP("echo", echo, VXACC_PUBLIC);
    vxRegHttpIP("pcapp/update.json", [](HTTPREQ* req) { return updateJson(req, "update-pcapp.json"); }, VXACC_PUBLIC);
    vxRegHttpIP("pcbjtest/update.json", [](HTTPREQ* req) { return updateJson(req, "update-pcbjtest.json"); },
                VXACC_PUBLIC);
    vxRegHttpInt(download);
    return vxServiceFramework() == 0 ? 0 : 1;
}
