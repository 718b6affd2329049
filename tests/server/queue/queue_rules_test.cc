// The queue's rules without tables or threads: what is queued, which variant
// a job makes, the pause after a job and the overview's figures.
#include "queue_rules.h"

#include <gtest/gtest.h>

namespace {

const VariantRates kAllOn = {{300, 500, 1500}};

TEST(QueueRules, CoolDownGrowsWithTheJobsLength) {
    const struct {
        uint32_t elapsed, pause;
    } cases[] = {{0, 0}, {59, 0}, {60, 1}, {90, 1}, {119, 1}, {120, 2}, {299, 4}, {359, 5}, {360, 10}, {400, 10}};
    for (const auto& c : cases) EXPECT_EQ(coolDownSeconds(c.elapsed, 10), c.pause) << c.elapsed;
    EXPECT_EQ(coolDownSeconds(400, 0), 0u);
}

TEST(QueueRules, WhatTheIndexerQueues) {
    const struct {
        const char* what;
        uint32_t j;
        VariantRates rates;
        uint32_t bgtask;
        uint32_t queued;  // the flags queued with
        bool worth;
    } cases[] = {
        {"a new video", 0, kAllOn, 2, 0, true},
        {"background conversion off", 0, kAllOn, 1, 0, false},
        {"small off: queued as settled", 0, {{0, 500, 1500}}, 2, 0x2, true},
        {"all three off", 0, {{0, 0, 0}}, 2, 0x222, false},
        {"failed before", 0x80000, kAllOn, 2, 0x80000, false},
        {"every variant settled", 0x222, kAllOn, 2, 0x222, false},
        {"small and medium made", 0x33, kAllOn, 2, 0x33, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t queued = queuedFlags(c.j, c.rates);
        EXPECT_EQ(queued, c.queued);
        EXPECT_EQ(worthQueueing(queued, c.bgtask), c.worth);
    }
    EXPECT_EQ(queuedDuration(35999), 35999u);
    EXPECT_EQ(queuedDuration(36000), 1800u);
    EXPECT_EQ(queuedDuration(7200), 7200u);
}

TEST(QueueRules, WhichVariantAJobMakes) {
    const struct {
        const char* what;
        char letter;
        uint32_t rowJ, queuedJ;
        VariantRates rates;
        char made;  // 0: nothing
        uint32_t nextTurn;
    } cases[] = {
        {"a new video starts small", 'x', 0, 0, kAllOn, 's', 0},
        {"then medium", 'x', 0x3, 0x3, kAllOn, 'm', 0x3},
        {"then large", 'x', 0x33, 0x33, kAllOn, 'l', 0x33},
        {"nothing left", 'x', 0x333, 0x333, kAllOn, 0, 0x333 | 0x222},
        // A walk reopened small (settled, file missing) in the queued copy only.
        {"reopened by the walk", 'x', 0x2, 0x0, kAllOn, 's', 0x0},
        // Made by a priority job after the row was queued.
        {"made since it was queued", 'x', 0x3, 0x0, kAllOn, 'm', 0x3},
        {"small configured off", 'x', 0, 0x2, {{0, 500, 1500}}, 'm', 0x2},
        {"all configured off", 'x', 0, 0x222, {{0, 0, 0}}, 0, 0x222},
        {"asked for medium", 'm', 0x3, 0x3, kAllOn, 'm', 0x3},
        {"asked for medium, settled", 'm', 0x33, 0x33, kAllOn, 0, 0x33},
        {"asked for a variant configured off", 'l', 0, 0, {{300, 500, 0}}, 0, 0x200},
        {"an unknown letter is any", 'q', 0x3, 0x3, kAllOn, 'm', 0x3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const VideoVariant* v = chooseVariant(c.letter, c.rowJ, c.queuedJ, c.rates);
        EXPECT_EQ(v ? v->letter : 0, c.made);
        const uint32_t after = v ? c.rowJ | v->available | v->settled : c.rowJ;
        const uint32_t next = nextTurnFlags(after, c.queuedJ, c.rates);
        // The next turn sees the made variant settled and the others as before.
        if (v) {
            EXPECT_TRUE(next & v->settled);
        }
        EXPECT_EQ(next & ~(v ? v->available | v->settled : 0u), c.nextTurn);
    }
}

TEST(QueueRules, OverviewFigures) {
    // Each variant not settled counts the video's length once.
    EXPECT_EQ(remainingSeconds(false, 0, 7200), 21600u);
    EXPECT_EQ(remainingSeconds(false, 0x3, 7200), 14400u);
    EXPECT_EQ(remainingSeconds(false, 0x222, 7200), 0u);
    EXPECT_EQ(remainingSeconds(true, 0, 200), 200u);

    const struct {
        uint64_t remaining;
        uint32_t total, done;
    } parts[] = {{0, 1, 100}, {0, 0, 100}, {50, 100, 50}, {1, 3, 67}, {2, 3, 34}, {100, 100, 0}, {150, 100, 0},
                 {5, 0, 0}};
    for (const auto& p : parts) EXPECT_EQ(percentDone(p.remaining, p.total), p.done) << p.remaining << "/" << p.total;

    const struct {
        uint64_t remaining;
        uint32_t duration, time, estimate;
    } speeds[] = {
        {100, 1, 1, 100},     // nothing processed yet (both start at 1)
        {100, 0, 7, 0},       // no speed known
        {100, 10, 25, 250},   // slower than real time: an integer speed would be 0
        {100, 40, 10, 25},    // faster than real time
        {4000000000ull, 4000000000u, 4000000000u, 4000000000u},  // no 32-bit overflow
        {~0ull, 1, 2, 0xFFFFFFFFu},  // clamped
    };
    for (const auto& s : speeds)
        EXPECT_EQ(estimateSeconds(s.remaining, s.duration, s.time), s.estimate) << s.duration << "," << s.time;
}

}  // namespace
