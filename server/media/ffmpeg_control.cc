#include "ffmpeg_control.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>

#include "control_object.h"
#include "log.h"

namespace {

std::mutex gStatusMutex;
FFMPEGStatus gStatus;
std::atomic<pid_t> gBackgroundPid{0};

// One mapped object per slot, made on first use.
std::mutex gControlMutex;
std::array<ffctl::ControlObject, ffctl::kControlSlots> gControl;

}  // namespace

FFMPEGStatus getFFMPEGStatus() {
    std::lock_guard<std::mutex> lock(gStatusMutex);
    return gStatus;
}

void beginFFMPEGStatus(const std::string& inFile, int bps, int duration) {
    std::lock_guard<std::mutex> lock(gStatusMutex);
    gStatus.inFile = inFile;
    gStatus.bps = bps;
    gStatus.duration = duration;
    gStatus.timeCompleted = 0;
    gStatus.state = kFFStateRunning;
}

void setFFMPEGStatusState(int state) {
    std::lock_guard<std::mutex> lock(gStatusMutex);
    gStatus.state = state;
}

bool requestFFMPEGStop() {
    std::lock_guard<std::mutex> lock(gStatusMutex);
    if (gStatus.state != kFFStateRunning) return false;
    gStatus.state = kFFStateStopRequested;
    return true;
}

pid_t ffmpegBackgroundPid() { return gBackgroundPid.load(); }

void setFFmpegBackgroundPid(pid_t pid) {
    bool stopNow;
    {
        std::lock_guard<std::mutex> lock(gStatusMutex);
        gBackgroundPid.store(pid);
        stopNow = pid > 0 && gStatus.state == kFFStateStopRequested;
    }
    // Asked to stop before the encoder could watch its control object.
    if (stopNow) ::kill(pid, SIGTERM);
}

bool doFFMpegControl(int id, int cpulevel) {
    const int slot = ffctl::controlSlot(id);
    std::lock_guard<std::mutex> lock(gControlMutex);
    ffctl::ControlObject& object = gControl[slot];
    if (!object.valid()) {
        std::string error;
        object = ffctl::ControlObject::open(slot, &error);
        if (!object.valid()) {
            const int code = errno;
            // The mapping step names itself in the error text.
            if (error.find("mmap") != std::string::npos)
                tlog("Could not map view of file (%d).\n", code);
            else
                tlog("Could not create file mapping object (%d).\n", code);
            plog(1, "e,ffctl,%d,%s", slot, error.c_str());
            return false;
        }
    }
    object.write(cpulevel);
    return true;
}

bool stopFFMpeg(int id) { return doFFMpegControl(id, ffctl::kStopLevel); }

void setFFMpegCpuLevelAll(int cpulevel) {
    for (int slot = 0; slot < ffctl::kControlSlots; ++slot) doFFMpegControl(slot, cpulevel);
}

bool stopBgffmpeg() {
    pid_t pid = 0;
    bool running;
    {
        std::lock_guard<std::mutex> lock(gStatusMutex);
        running = gStatus.state == kFFStateRunning;
        if (running) gStatus.state = kFFStateStopRequested;
        pid = gBackgroundPid.load();
    }
    // A stop written before an encoder begins to watch its object is one it
    // never sees; the signal covers that moment. A program that has not
    // started yet is signalled when its pid is published.
    if (running && pid > 0) ::kill(pid, SIGTERM);
    return running;
}

void killAnyBgffmpeg() {
    stopBgffmpeg();
    setFFMpegCpuLevelAll(ffctl::kStopLevel);
}
