#include "jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;

TEST(Jobs, DispatchRunsOnAnotherThread) {
    std::promise<std::thread::id> ran;
    ASSERT_TRUE(pDispatchJob([&] { ran.set_value(std::this_thread::get_id()); }, "testjob"));
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(f.get() != std::this_thread::get_id());
}

TEST(Jobs, AssignedThreadWaitsForRelease) {
    std::atomic<int> runs{0};
    std::promise<void> done;
    auto rec = pAssignThread([&] { ++runs; done.set_value(); }, "queue");
    ASSERT_TRUE(rec);
    EXPECT_EQ(runs, 0);  // nothing runs before the release
    rec->release();
    rec->release();
    ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(runs, 1);

    // Dropped unreleased: the function never runs.
    std::atomic<bool> ranDropped{false};
    pAssignThread([&] { ranDropped = true; }, "dropped").reset();
    std::promise<void> later;
    pDispatchJob([&] { later.set_value(); }, "after");
    later.get_future().wait();
    EXPECT_FALSE(ranDropped);
}

TEST(Jobs, PeriodicCallbacksRunOnDemand) {
    std::atomic<int> calls{0};
    pGCStuff(0, [&] { ++calls; });
    pGCRunNow();
    pGCRunNow();
    EXPECT_GE(calls, 2);
}

TEST(Jobs, TimersFireOnceAndCanBeDisabledOrMoved) {
    std::mutex m;
    std::condition_variable cv;
    int fired = 0;
    auto t = ptimerCreate_([&] {
        std::lock_guard<std::mutex> l(m);
        ++fired;
        cv.notify_all();
    }, "t");
    ptimerReset_(t, 10ms);
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return fired == 1; }));
    }
    EXPECT_FALSE(ptimerArmed(t));

    // A disabled timer stays silent; the order of events proves it: a second
    // timer armed later than the disabled one fires, the disabled one does not.
    int other = 0;
    auto witness = ptimerCreate_([&] {
        std::lock_guard<std::mutex> l(m);
        ++other;
        cv.notify_all();
    }, "w");
    ptimerReset_(t, 1ms);
    ptimerDisable(t);
    ptimerReset_(witness, 50ms);
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return other == 1; }));
        EXPECT_EQ(fired, 1);
    }
    // Resetting an armed timer moves it: it fires once, not twice.
    ptimerReset_(t, 1ms);
    ptimerReset_(t, 5ms);
    ptimerReset_(witness, 200ms);
    {
        std::unique_lock<std::mutex> l(m);
        ASSERT_TRUE(cv.wait_for(l, 60s, [&] { return other == 2; }));
        EXPECT_EQ(fired, 2);
    }
}

}  // namespace
