#include "crash_guard.h"

#include <csignal>
#include <exception>
#include <initializer_list>
#include <unistd.h>

namespace metapick {
namespace {

// A stack overflow leaves no room for the handler on the thread's own stack.
alignas(16) char alternateStack[64 * 1024];

void onFatalSignal(int) { reportCrash(); }

}  // namespace

void reportCrash() {
    static const char line[] = "metapick crashes!!!\n";
    // Only async-signal-safe calls: this also runs inside a signal handler.
    ssize_t ignored = ::write(STDOUT_FILENO, line, sizeof line - 1);
    (void)ignored;
    ::_exit(kCrashExit);
}

void installCrashGuard() {
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(sig, &action, nullptr);
    std::set_terminate([] { reportCrash(); });
}

}  // namespace metapick
