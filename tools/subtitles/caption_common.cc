/*
 * POSIX helpers for the subtitle tools: percent coding forwarded to vx, a self-removing temporary
 * folder, helper lookup beside the running program, a fatal-signal message and a file size probe.
 */
#include "caption_common.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "percent.h"
#include "process.h"

namespace subs {

std::string url_decode(std::string_view text) { return vx::percentDecode(text); }

std::string url_encode(std::string_view text) { return vx::percentEncode(text, true); }

WorkDir::WorkDir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + tag + "-XXXXXX";
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern needs a writable
    // NUL-terminated copy; an empty TMPDIR counts as unset.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // On failure path_ stays empty: ok() is false and the destructor removes nothing.
    if (::mkdtemp(buf.data())) path_ = buf.data();
}

WorkDir::~WorkDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string siblingProgram(const std::string& name) {
    std::string beside = os::programDir() + "/" + name;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
    return name;
}

static const char* crashMessage = nullptr;

// Exits with 128 plus the signal number (signal 11 gives 139) through _exit, which runs no atexit
// handlers or destructors.
extern "C" void onFatalSignal(int sig) {
    if (crashMessage) {
        // Only async-signal-safe calls here.
        ssize_t ignored = ::write(STDOUT_FILENO, crashMessage, std::strlen(crashMessage));
        ignored = ::write(STDOUT_FILENO, "\n", 1);
        (void)ignored;
    }
    ::_exit(128 + sig);
}

void installCrashMessage(const char* message) {
    crashMessage = message;
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

long long fileSize(const std::string& path) {
    struct stat st {};
    // Folders and other non-regular files give -1, the same as a missing file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace subs
