// The background conversion's status record and the control channel through
// which the server slows down or stops running encoders.
//
// Control channel: eight shared-memory objects (platform/tools/ffmpeg
// control_object.h); an encoder started with "-smstats N" watches object
// N mod 8. Level -2 stops every encoder on that object; other levels are CPU
// levels passed through. Slots are shared modulo 8: HLS encodes use ids 1 to
// 31, background conversions id 8.
//
// Threads: background conversions run one at a time on the queue thread,
// the only writer of the status besides a stop request; everything here
// takes its own lock and may be called from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

enum FFMPEGState {
    kFFStateIdle = 0,
    kFFStateRunning = 1,
    kFFStateStopRequested = 3,
    kFFStateFinished = 4,
};

struct FFMPEGStatus {
    std::string inFile;
    int bps = 0;            // kb/s
    int duration = 0;       // seconds to convert
    int timeCompleted = 0;  // always 0
    int state = kFFStateIdle;
};

// The id the background conversions of the transcode queue use.
inline constexpr int kBackgroundSmstats = 8;

// A copy of the status record.
FFMPEGStatus getFFMPEGStatus();
// Starts a record for a new background conversion (state running).
void beginFFMPEGStatus(const std::string& inFile, int bps, int duration);
// Sets the state (finished, or idle when the queue resets it).
void setFFMPEGStatusState(int state);
// Running -> stop requested; returns whether a conversion was running.
bool requestFFMPEGStop();

// Process id of the running background encoder, 0 when none. Publishing a
// pid while a stop is requested stops that encoder at once.
pid_t ffmpegBackgroundPid();
void setFFmpegBackgroundPid(pid_t pid);

// Writes `cpulevel` into the control object of slot id mod 8, creating and
// mapping it on first use (it stays mapped until the process ends). When the
// object cannot be made, prints why and controls nothing; returns false then.
bool doFFMpegControl(int id, int cpulevel);
// doFFMpegControl(id, -2).
bool stopFFMpeg(int id);
// Writes `cpulevel` into all eight objects.
void setFFMpegCpuLevelAll(int cpulevel);
// Stops the running background conversion alone: marks it stopped and
// signals its current program (SIGTERM). No control object is written, so
// no stream encoder that shares one is touched. True when one was running.
bool stopBgffmpeg();
// The application clean-up: stopBgffmpeg, then -2 into all eight objects,
// so every encoder of ours ends.
void killAnyBgffmpeg();
