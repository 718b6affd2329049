// BrenlaStreamer: the media server.
#include "app_config.h"
#include "app_init.h"
#include "cfg.h"
#include "crash.h"
#include "http.h"
#include "log.h"
#include "mp4_start.h"

int main(int argc, char** argv) {
    installCrashHandler();
    if (vxMainInit(argc, argv, "BrenlaStreamer.log") != 0) return 1;
    vxRegAppVersion(appCfgInit());
    plog(1, "appVersion,%s", vxAppVersion());
    vxReadCnfFile();
    appInit();
    // MP4 files asked for from a start time go out cut there.
    vxRegHttpCustomSendFPHandler(handleVXHttpH264);
    vxServiceFramework();
    return 1;
}
