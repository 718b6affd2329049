// BrenlaStreamer: the media server.
#include <cstdio>
#include <cstdlib>

#include "app_config.h"
#include "app_init.h"
#include "cfg.h"
#include "crash.h"
#include "http.h"
#include "log.h"
#include "mp4_start.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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
    // Jobs run on detached threads that wait on state of their own for as
    // long as the process lives. Destroying that state under them at exit
    // (static destructors) held the stop for up to 10 s in
    // pthread_cond_destroy. The clean-up hooks have run: leave without them.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(1);
}
