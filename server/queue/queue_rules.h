// The rules of the background conversion queue, apart from its tables and
// its thread: the variants of a video and their flag bits, which variant a
// queued video still needs, the flags a queue row carries, durations, the
// pause between jobs and the figures of the job overview. Pure functions.
#pragma once
#include <cstdint>

// One MP4 variant of a video.
struct VideoVariant {
    char letter;           // 's', 'm' or 'l'
    const char* suffix;    // derived-file suffix
    const char* rateKey;   // configuration key of its bit rate (kb/s)
    uint32_t defaultRate;  // kb/s when the key is not defined
    uint32_t available;    // the file exists
    uint32_t settled;      // nothing more to do for it (made, or not wanted)
};

// Small, medium and large, in the order the queue makes them.
extern const VideoVariant kVideoVariants[3];
// The variant of a letter, null for any other.
const VideoVariant* findVariant(char letter);

inline constexpr uint32_t kAllSettled = 0x222;
inline constexpr uint32_t kConversionFailed = 0x80000;
inline constexpr uint32_t kAudioCopyMade = 0x8000;
inline constexpr uint32_t kAudioCopyNone = 0x20000;
// The letter of a queue row that asks for no variant in particular.
inline constexpr char kAnyVariant = 'x';

// The bit rates in force, in kVideoVariants order; 0 turns a variant off.
struct VariantRates {
    uint32_t kbps[3];
};
VariantRates configuredRates();

// The duration a row carries: above 35999 s it counts as 1800.
uint32_t queuedDuration(uint32_t seconds);

// The flag bits a video is queued with: its own, with the settled bit of
// each variant configured off set.
uint32_t queuedFlags(uint32_t j, const VariantRates& rates);
// Whether a video with these queued flags goes into the normal queue.
bool worthQueueing(uint32_t queued, uint32_t bgtask);

// Whether variant v still needs making, from the row's current flags and the
// flags its queue row carries: a variant configured off never does; one the
// row has not settled does; one the row has settled does only when the queue
// row reopened it (a walk clears a settled bit whose file is missing) and
// the row has not made it since.
bool variantOpen(const VideoVariant& v, uint32_t rowJ, uint32_t queuedJ, const VariantRates& rates);
// The variant a job makes: for 's', 'm', 'l' that one when open; for any
// other letter the first open one. Null when there is nothing to make.
const VideoVariant* chooseVariant(char letter, uint32_t rowJ, uint32_t queuedJ, const VariantRates& rates);
// The flags of the row's next turn after a job: the row's flags with each
// variant's settled bit set when it is no longer open, clear when it is.
uint32_t nextTurnFlags(uint32_t rowJ, uint32_t queuedJ, const VariantRates& rates);
inline bool needsAnotherTurn(uint32_t flags) { return (flags & kAllSettled) != kAllSettled; }

// Seconds to pause after a video job that took `elapsed` seconds.
uint32_t coolDownSeconds(uint32_t elapsed, uint32_t coldDownTime);

// Seconds of work a normal-queue row stands for: an audio row its duration,
// a video row its duration once per variant not settled in its flags.
uint64_t remainingSeconds(bool audio, uint32_t j, uint32_t d);
// 100 - trunc(100 * remaining / total), at least 0 (100 for nothing queued).
uint32_t percentDone(uint64_t remaining, uint32_t total);
// remaining * processedTime / processedDuration; 0 before anything was processed.
uint32_t estimateSeconds(uint64_t remaining, uint32_t processedDuration, uint32_t processedTime);
