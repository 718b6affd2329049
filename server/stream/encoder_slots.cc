/*
 * Keeps the table of running stream encodes and the lock that guards it, genTSFileMutex. An encode
 * takes the lowest free slot with getFFMPEGTrackId and records its process group with
 * setFFMPEGTrackGroup once its pipeline runs. It frees the slot with doneGenTS when its thread
 * ends. A stop marks the slot as stopping and sends SIGTERM to its group. The stopper then waits,
 * with the mutex given up, for the owner's thread to free the slot. Tickets carry the generation,
 * so a freed and retaken slot rejects earlier owners.
 */
#include "encoder_slots.h"

#include <chrono>
#include <csignal>
#include <thread>

#include "log.h"
#include "trace_bits.h"

std::mutex genTSFileMutex;

namespace {

struct FFMPegTrackId {
    std::string fileId, bitrate, track;
    uint32_t state = kSlotFree;
    uint64_t generation = 0;
    pid_t group = 0;  // the pipeline's process group, 0 before it runs
    int firstChunk = 0;
};

// Index 0 stays unused: a ticket with slot 0 means "no slot".
FFMPegTrackId slots[kEncoderSlots + 1];
// Starts at 1 and only grows, so a default ticket (generation 0) never owns a slot.
uint64_t nextGeneration = 1;

constexpr auto kStopRound = std::chrono::milliseconds(100);
constexpr int kStopRounds = 300;  // 30 s

bool owns(const SlotTicket& t) {
    // For example, ticket {3, 5} no longer owns slot 3 once that slot was freed and taken again as
    // generation 9.
    return t.slot >= 1 && t.slot <= kEncoderSlots && slots[t.slot].state != kSlotFree &&
           slots[t.slot].generation == t.generation;
}

void freeSlot(FFMPegTrackId& s) {
    s = FFMPegTrackId{};
}

}  // namespace

SlotTicket getFFMPEGTrackId(const std::string& fileId, const std::string& bitrate, const std::string& track,
                            int firstChunk) {
    for (int n = 1; n <= kEncoderSlots; ++n) {
        FFMPegTrackId& s = slots[n];
        if (s.state != kSlotFree) continue;
        s.fileId = fileId;
        s.bitrate = bitrate;
        s.track = track.empty() ? "none" : track;
        s.state = kSlotEncoding;
        // Post-increment: the slot gets the current value and the next owner gets a larger one.
        s.generation = nextGeneration++;
        s.group = 0;
        s.firstChunk = firstChunk;
        if (txEventMask() & kEvtTxCommand)
            plog(2, "dbgents,track,%s,%s,%s,%d", s.fileId.c_str(), s.bitrate.c_str(), s.track.c_str(), n);
        return {n, s.generation};
    }
    return {};
}

int hasFFMPEGTrackId(const std::string& fileId, const std::string& bitrate) {
    for (int n = 1; n <= kEncoderSlots; ++n)
        if (slots[n].state == kSlotEncoding && slots[n].fileId == fileId && slots[n].bitrate == bitrate) return 1;
    return 0;
}

int encodeFirstChunk(const std::string& fileId, const std::string& bitrate) {
    for (int n = 1; n <= kEncoderSlots; ++n)
        if (slots[n].state == kSlotEncoding && slots[n].fileId == fileId && slots[n].bitrate == bitrate)
            return slots[n].firstChunk;
    return -1;
}

void releaseFFMPEGTrackId(const SlotTicket& ticket) {
    if (owns(ticket)) freeSlot(slots[ticket.slot]);
}

bool stopRequested(const SlotTicket& ticket) { return owns(ticket) && slots[ticket.slot].state == kSlotStopping; }

void setFFMPEGTrackGroup(const SlotTicket& ticket, pid_t group) {
    if (!owns(ticket)) return;
    slots[ticket.slot].group = group;
    // A stop asked before the pipeline ran reaches it now.
    if (slots[ticket.slot].state == kSlotStopping && group > 0) ::kill(-group, SIGTERM);
}

void releaseFFMPEGTrackIdByTrack(const std::string& track, const std::string& fileId, const std::string& bitrate) {
    const std::string who = track.empty() ? "none" : track;
    for (int n = 1; n <= kEncoderSlots; ++n) {
        FFMPegTrackId& s = slots[n];
        if (s.state != kSlotEncoding || s.track != who) continue;
        if (!fileId.empty() && (s.fileId != fileId || s.bitrate != bitrate)) continue;
        plog(2, "dbgents,stop,%s,%s,%s,%d", s.fileId.c_str(), s.bitrate.c_str(), s.track.c_str(), n);
        // Marked stopping before any signal: when the group is still 0, setFFMPEGTrackGroup sends
        // the SIGTERM once the pipeline starts.
        s.state = kSlotStopping;
        if (s.group > 0) ::kill(-s.group, SIGTERM);
        // The saved generation keeps the loop from freeing a slot that its owner freed and another
        // encode took again while the mutex was given up.
        uint64_t generation = s.generation;
        int round = 0;
        // The encode's thread frees the slot once its processes are gone;
        // it needs the mutex for that.
        while (s.state != kSlotFree && s.generation == generation && round++ < kStopRounds) {
            genTSFileMutex.unlock();
            std::this_thread::sleep_for(kStopRound);
            genTSFileMutex.lock();
        }
        // After kStopRounds rounds of 100 ms the slot is taken back here. The owner's later
        // doneGenTS then fails owns() and changes nothing.
        if (s.state != kSlotFree && s.generation == generation) {
            plog(1, "e,gents,stop,%d", n);
            if (s.group > 0) ::kill(-s.group, SIGKILL);
            freeSlot(s);
        }
    }
}

void doneGenTS(const SlotTicket& ticket) {
    if (txEventMask() & kEvtTxCommand) plog(2, "dbgents,done,%d", ticket.slot);
    // Takes the lock itself, so callers must not hold genTSFileMutex.
    std::lock_guard<std::mutex> l(genTSFileMutex);
    releaseFFMPEGTrackId(ticket);
}

void stopAllStreamEncoders(int seconds) {
    std::unique_lock<std::mutex> l(genTSFileMutex);
    for (int n = 1; n <= kEncoderSlots; ++n)
        if (slots[n].state != kSlotFree && slots[n].group > 0) ::kill(-slots[n].group, SIGTERM);
    // Polls every 100 ms, seconds * 10 rounds; for example, 5 s gives 50 rounds. Slots still taken
    // after that get SIGKILL but are not freed here.
    for (int round = 0; round < seconds * 10; ++round) {
        bool any = false;
        for (int n = 1; n <= kEncoderSlots; ++n) any |= slots[n].state != kSlotFree;
        if (!any) return;
        l.unlock();
        std::this_thread::sleep_for(kStopRound);
        l.lock();
    }
    for (int n = 1; n <= kEncoderSlots; ++n)
        if (slots[n].state != kSlotFree && slots[n].group > 0) ::kill(-slots[n].group, SIGKILL);
}

uint32_t encoderSlotState(int slot) {
    std::lock_guard<std::mutex> l(genTSFileMutex);
    // Numbers outside 1..31 read as free.
    return slot >= 1 && slot <= kEncoderSlots ? slots[slot].state : kSlotFree;
}
