/*
 * Holds the table of the three video variants and the pure rules built on their bit pairs.
 * configuredRates and queuedFlags prepare a video's queue flags. variantOpen decides for one
 * variant by comparing the row's current flags with its queued ones, and chooseVariant and
 * nextTurnFlags apply it across the table. The remaining functions turn durations and sums into
 * the overview's figures.
 */
#include "queue_rules.h"

#include <algorithm>
#include <limits>

#include "cfg.h"

const VideoVariant kVideoVariants[3] = {
    {'s', "ss.mp4", "video.small", 300, 0x1, 0x2},
    {'m', "sm.mp4", "video.medium", 500, 0x10, 0x20},
    {'l', "sl.mp4", "video.large", 1500, 0x100, 0x200},
};

namespace {

// The pointer difference is the index, so v must be an element of kVideoVariants.
uint32_t rateOf(const VideoVariant& v, const VariantRates& rates) { return rates.kbps[&v - kVideoVariants]; }

}  // namespace

const VideoVariant* findVariant(char letter) {
    for (const VideoVariant& v : kVideoVariants)
        if (v.letter == letter) return &v;
    return nullptr;
}

VariantRates configuredRates() {
    VariantRates r{};
    for (int i = 0; i < 3; ++i) r.kbps[i] = pcfgNumber(kVideoVariants[i].rateKey, kVideoVariants[i].defaultRate);
    return r;
}

// 40000 s counts as 1800 s; 35999 s stays as it is.
uint32_t queuedDuration(uint32_t seconds) { return seconds > 35999 ? 1800 : seconds; }

uint32_t queuedFlags(uint32_t j, const VariantRates& rates) {
    for (const VideoVariant& v : kVideoVariants)
        if (rateOf(v, rates) == 0) j |= v.settled;
    return j;
}

bool worthQueueing(uint32_t queued, uint32_t bgtask) {
    return bgtask == 2 && !(queued & kConversionFailed) && needsAnotherTurn(queued);
}

bool variantOpen(const VideoVariant& v, uint32_t rowJ, uint32_t queuedJ, const VariantRates& rates) {
    if (rateOf(v, rates) == 0) return false;
    if (!(rowJ & v.settled)) return true;
    // Large settled in the row (0x200) but not in the queue row, and without 0x100, is open again;
    // with row flags 0x300 it is done.
    if (queuedJ & v.settled) return false;
    return !(rowJ & v.available);
}

const VideoVariant* chooseVariant(char letter, uint32_t rowJ, uint32_t queuedJ, const VariantRates& rates) {
    // A known letter that is not open gives null, with no fall-back to another variant.
    if (const VideoVariant* v = findVariant(letter)) return variantOpen(*v, rowJ, queuedJ, rates) ? v : nullptr;
    for (const VideoVariant& v : kVideoVariants)
        if (variantOpen(v, rowJ, queuedJ, rates)) return &v;
    return nullptr;
}

uint32_t nextTurnFlags(uint32_t rowJ, uint32_t queuedJ, const VariantRates& rates) {
    uint32_t j = rowJ;
    for (const VideoVariant& v : kVideoVariants) {
        if (variantOpen(v, rowJ, queuedJ, rates))
            j &= ~v.settled;
        else
            j |= v.settled;
    }
    return j;
}

uint32_t coolDownSeconds(uint32_t elapsed, uint32_t coldDownTime) {
    // Under 60 s the pause is 0.
    if (elapsed >= 360) return coldDownTime;
    return elapsed / 60;  // 60-119 s: 1, ..., 300-359 s: 5
}

uint64_t remainingSeconds(bool audio, uint32_t j, uint32_t d) {
    if (audio) return d;
    uint64_t n = 0;
    for (const VideoVariant& v : kVideoVariants)
        if (!(j & v.settled)) n += d;
    return n;
}

uint32_t percentDone(uint64_t remaining, uint32_t total) {
    if (remaining == 0) return 100;
    // 250 s left of 1000 gives 75; a total of 0 with work left gives 0 without dividing.
    if (remaining >= total) return 0;
    return 100 - static_cast<uint32_t>(100.0 * static_cast<double>(remaining) / total);
}

uint32_t estimateSeconds(uint64_t remaining, uint32_t processedDuration, uint32_t processedTime) {
    if (processedDuration == 0) return 0;
    // The product of two large sums must not wrap: 128 bits, then clamped.
    const unsigned __int128 e = static_cast<unsigned __int128>(remaining) * processedTime / processedDuration;
    // 1200 s left, with processedTime 300 and processedDuration 600, gives 600 s.
    return e > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(e);
}
