// The running-encoder table with real process groups standing in for
// pipelines: a stop ends only its own group and waits for the slot.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "encoder_slots.h"
#include "process.h"

namespace {

// A "pipeline" that runs until signalled; its end frees the slot as an
// encode's thread does.
struct FakeEncode {
    // The sleeping process whose end frees the slot.
    os::Process proc;
    // Waits for proc to end and then calls doneGenTS, as an encode's thread would.
    std::thread waiter;
    // Slot 0 means the table was full.
    SlotTicket ticket;

    FakeEncode(const std::string& id, const std::string& tag, const std::string& track) {
        // Taking and filling a slot happen under genTSFileMutex, as in every call to the table
        // here.
        std::lock_guard<std::mutex> l(genTSFileMutex);
        ticket = getFFMPEGTrackId(id, tag, track);
        os::RunOptions opts;
        opts.output = os::Output::kDiscard;
        proc = os::Process::start({"sleep", "60"}, opts);
        // The group recorded here is what a release by track signals.
        setFFMPEGTrackGroup(ticket, proc.pid());
        waiter = std::thread([this] {
            os::ProcessResult r;
            proc.wait(std::chrono::milliseconds(0), nullptr, &r);
            doneGenTS(ticket);
        });
    }
    // Killing first ends the sleep, so the join returns once the waiter has freed the slot.
    ~FakeEncode() {
        proc.kill();
        if (waiter.joinable()) waiter.join();
    }
};

TEST(EncoderSlots, StopEndsOnlyThatTracksEncodesAndFreesTheirSlots) {
    // a and c share item .f1x2 under different tags and tracks, and c and d share tag "2" and
    // track "none" on different items.
    FakeEncode a(".f1x2", "312", "phone"), b(".f1x3", "312", "tablet"), c(".f1x2", "2", "none"),
        d(".f1x4", "2", "none");
    ASSERT_GT(a.ticket.slot, 0);
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        EXPECT_EQ(hasFFMPEGTrackId(".f1x2", "312"), 1);
        // "31" is a prefix of "312" and does not match, so tags compare whole.
        EXPECT_EQ(hasFFMPEGTrackId(".f1x2", "31"), 0);
        releaseFFMPEGTrackIdByTrack("phone");
        EXPECT_EQ(hasFFMPEGTrackId(".f1x2", "312"), 0);
        EXPECT_EQ(hasFFMPEGTrackId(".f1x3", "312"), 1);
        // A tag-less client stops the tag-less encode of its own item and tag only.
        releaseFFMPEGTrackIdByTrack("none", ".f1x2", "2");
        EXPECT_EQ(hasFFMPEGTrackId(".f1x2", "2"), 0);
        EXPECT_EQ(hasFFMPEGTrackId(".f1x4", "2"), 1);
    }
    // Checked with no wait after the release returned, so the release itself waited until the slot
    // was free.
    EXPECT_EQ(encoderSlotState(a.ticket.slot), kSlotFree);
    EXPECT_EQ(encoderSlotState(b.ticket.slot), kSlotEncoding);
}

TEST(EncoderSlots, FullTableAndLateEndReports) {
    std::vector<SlotTicket> taken;
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        for (int n = 0; n < kEncoderSlots; ++n) taken.push_back(getFFMPEGTrackId(".f1x1", std::to_string(n), "t"));
        // With every slot taken, one more request gets slot 0.
        EXPECT_EQ(getFFMPEGTrackId(".f1x1", "one too many", "t").slot, 0);
        for (const auto& t : taken) EXPECT_GT(t.slot, 0);
        releaseFFMPEGTrackId(taken[0]);
    }
    // The slot goes to a new owner; the old owner's late end leaves it alone.
    SlotTicket next;
    {
        std::lock_guard<std::mutex> l(genTSFileMutex);
        next = getFFMPEGTrackId(".f1x9", "300k", "t2");
    }
    EXPECT_EQ(next.slot, taken[0].slot);
    // The old ticket still names the reused slot, yet its late end leaves the new owner encoding.
    doneGenTS(taken[0]);
    EXPECT_EQ(encoderSlotState(next.slot), kSlotEncoding);
    doneGenTS(next);
    for (size_t k = 1; k < taken.size(); ++k) doneGenTS(taken[k]);
    // Slots are numbered 1 to kEncoderSlots.
    for (int n = 1; n <= kEncoderSlots; ++n) EXPECT_EQ(encoderSlotState(n), kSlotFree);
}

TEST(Pipeline, JoinsTwoProgramsAndStopsAsOneGroup) {
    std::string out = std::string(BRENLA_TEST_TMP) + "/pipeline_" + std::to_string(::getpid());
    os::RunOptions opts;
    opts.output = os::Output::kToFile;
    opts.outputFile = out;
    os::Pipeline p = os::Pipeline::start({"printf", "abcde"}, {"wc", "-c"}, opts);
    ASSERT_TRUE(p.running());
    // Starting at -2 shows whether wait wrote a value at all.
    int first = -2, second = -2;
    p.wait(&first, &second);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    FILE* f = std::fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    int n = 0;
    // wc -c reads the five bytes of "abcde".
    EXPECT_EQ(std::fscanf(f, "%d", &n), 1);
    std::fclose(f);
    EXPECT_EQ(n, 5);

    os::Pipeline q = os::Pipeline::start({"sleep", "60"}, {"sleep", "60"}, opts);
    ASSERT_TRUE(q.running());
    q.signal(SIGTERM);
    q.wait(&first, &second);
    // Both programs got the signal and report -1, a death by signal.
    EXPECT_EQ(first, -1);
    EXPECT_EQ(second, -1);
    // A program that cannot start gives a pipeline that is not running.
    EXPECT_FALSE(os::Pipeline::start({"/nonexistent/program"}, {"wc"}, opts).running());
}

}  // namespace
