// A small server on the framework: the built-in commands, one small JSON
// command (jbench) and the web folder. Used by the program test and by
// bench/http.
#include <fstream>

#include "cfg.h"
#include "http.h"

int main(int argc, char** argv) {
    if (vxMainInit(argc, argv, "BrenlaTest.log") != 0) return 2;
    vxRegAppVersion("test");
    vxReadCnfFile();
    vxRegHttpIP("jbench", [](HTTPREQ* req) {
        mpPutStrFmt(req->mp, "{\"s\":0,\"t\":%u}\n", static_cast<unsigned>(req->time));
        return 0;
    }, VXACC_PUBLIC);
    vxRegAppCleanup([] { std::ofstream("cleanup.done") << "ok\n"; });
    return vxServiceFramework() == 0 ? 0 : 1;
}
