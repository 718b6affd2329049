// The application log: "Brenla.log" in the logs folder, rotated at 1 MB
// into Brenla.1.log (previous) .. Brenla.9.log (oldest), at most ten files.
//
// A line is "YYYY/MM/DD HH:MM:SS [Tag]text\r\n" in local time; a text longer
// than 2050 bytes (time and tag included) becomes several lines. Each
// opening of the file writes a "beg---" marker line, each closing an "end---"
// one. Writers in several threads and processes take turns through flock on
// "Brenla.log.lock" beside it; one that waits 5 s for it writes anyway.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace ctl {

class CLogger {
public:
    static constexpr size_t kPieceBytes = 2050;
    static constexpr uint64_t kRotateBytes = 1048576;
    static constexpr int kGenerations = 9;

    // `folder`: where the files go (made when missing).
    explicit CLogger(std::string folder);
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // printf forms and finished-text forms.
    void LogOperation(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogNormal(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogError(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    void LogOperation(std::string_view text) { Log("[Operation]", text); }
    void LogNormal(std::string_view text) { Log("[Normal]", text); }
    void LogError(std::string_view text) { Log("[Error]", text); }

    // Writes a text that already carries its time and tag, in pieces.
    void WriteText(std::string_view text);
    // Writes the end marker and closes the file; a later line opens it again.
    void Close();

    const std::string& folder() const { return folder_; }
    std::string currentPath() const { return folder_ + "/Brenla.log"; }
    std::string generationPath(int n) const;
    // How long a writer waits for the lock (tests shorten it).
    void setLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }

    // "YYYY/MM/DD HH:MM:SS" of `t` in local time, the same in every locale.
    static std::string TimeText(time_t t);

private:
    void Log(const char* tag, std::string_view text);
    void LogV(const char* tag, const char* fmt, va_list ap);
    // These run with the lock held.
    bool Open();
    void Reopen();
    void Rotate();
    void WriteRaw(std::string_view bytes);
    void WriteMarker(const char* word, const char* tail);
    int LockFile();

    std::string folder_;
    std::mutex mutex_;  // flock does not tell this process's threads apart
    int fd_ = -1;
    int lockFd_ = -1;
    std::chrono::milliseconds lockWait_{5000};
};

// The program's logger, made by the first call (which names the folder; later
// calls get the same one whatever they name).
CLogger& GetLogger(const std::string& folder);
// The logger made by GetLogger, or null before the first call.
CLogger* Logger();
// Ends the program's log: the end marker, the file closed.
void CloseLogger();
// A finished line into the program's log; nothing before GetLogger (library
// code also runs in tests and tools that keep no log).
void LogNormalLine(std::string_view text);
void LogErrorLine(std::string_view text);

}  // namespace ctl
