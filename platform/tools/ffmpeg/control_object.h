// The control channel between the server and a running encoder: eight POSIX
// shared memory objects "/ffmpegControlObject0" .. "/ffmpegControlObject7",
// 256 bytes each. An encoder started with "-smstats N" watches object N mod 8;
// the server writes a level into it. -2 asks every encoder on that object to
// stop; other levels are CPU levels the encoder may ignore.
//
// Both sides use this header: the server (doFFMpegControl) writes, the ffmpeg
// front reads. Objects are created by whichever side comes first and live
// until the machine restarts (or someone unlinks them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace ffctl {

inline constexpr int kControlSlots = 8;
inline constexpr std::size_t kControlObjectSize = 256;
inline constexpr std::int32_t kStopLevel = -2;

// The first bytes of every object. `cpulevel` is the level last written.
// `stopCount` grows with every stop request, so an encoder can tell a stop
// written after it started from one left behind for an earlier encoder of the
// same slot (slots are reused as soon as an encoder ends). Both fields are
// accessed atomically; the rest of the object is zero and reserved.
struct ControlRecord {
    std::int32_t cpulevel;    // offset 0
    std::uint32_t stopCount;  // offset 4
};
static_assert(sizeof(ControlRecord) <= kControlObjectSize);

// "/ffmpegControlObject<id mod 8>"; negative ids fold into 0..7 as well.
// Tests (and anything else that must not disturb the encoders of a running
// server) set kControlPrefixEnv to a name of their own, such as
// "/test123_ffmpegControlObject", in both processes.
std::string controlObjectName(int id);
inline constexpr const char* kControlPrefixEnv = "BRENLA_FFMPEG_CONTROL_PREFIX";
int controlSlot(int id);

// One mapped control object. Move-only; unmaps on destruction (the object
// itself stays, for the other side).
class ControlObject {
public:
    ControlObject() = default;
    ControlObject(ControlObject&& other) noexcept;
    ControlObject& operator=(ControlObject&& other) noexcept;
    ControlObject(const ControlObject&) = delete;
    ControlObject& operator=(const ControlObject&) = delete;
    ~ControlObject();

    // Opens the object of slot id mod 8 read/write, creating it (zeroed) when
    // it does not exist. On failure the result is not valid() and *error
    // says why (with errno's text).
    static ControlObject open(int id, std::string* error = nullptr);

    bool valid() const { return record_ != nullptr; }
    std::int32_t level() const;
    std::uint32_t stopCount() const;
    // Stores the level; kStopLevel also counts a stop request.
    void write(std::int32_t level);

private:
    explicit ControlObject(ControlRecord* record) : record_(record) {}
    ControlRecord* record_ = nullptr;
};

// What an encoder remembers when it starts watching, and the test it applies
// on every look: stop when a stop was counted since it started, or when -2
// stands in the object after the encoder has seen another level there (a
// writer that stores only the level). A -2 that was there all along is a
// stop meant for an earlier encoder of the slot.
struct StopWatch {
    std::uint32_t stopsAtStart = 0;
    bool sawOtherLevel = false;

    static StopWatch begin(const ControlObject& object);
    bool stopRequested(const ControlObject& object);
};

}  // namespace ffctl
