// BrenlaStreamer: the media server.
#include "app_config.h"
#include "app_init.h"
#include "cfg.h"
#include "crash.h"
#include "http.h"
#include "log.h"

int main(int argc, char** argv) {
    installCrashHandler();
    if (vxMainInit(argc, argv, "BrenlaStreamer.log") != 0) return 1;
    vxRegAppVersion(appCfgInit());
    plog(1, "appVersion,%s", vxAppVersion());
    vxReadCnfFile();
    appInit();
    vxServiceFramework();
    return 1;
}
