#include "crash.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <execinfo.h>
#include <initializer_list>
#include <unistd.h>

namespace {

void reportAndExit() {
    static const char msg[] = "vx-myfiles crashes!!!\n";
    // Only async-signal-safe calls from here on.
    ssize_t ignored = ::write(1, msg, sizeof msg - 1);
    (void)ignored;
    void* frames[64];
    int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, 2);
    ::_exit(1);
}

void onSignal(int) { reportAndExit(); }

}  // namespace

void installCrashHandler() {
    // backtrace() loads its unwinder on first use: do that now, not in a handler.
    void* warm[1];
    ::backtrace(warm, 1);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &sa, nullptr);
    std::set_terminate(reportAndExit);
    // A client that goes away must not kill the server through SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
}
