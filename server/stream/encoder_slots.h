// The running-encoder table: which client's track each running stream
// encode belongs to, so that a seek or a stop replaces the old encode.
//
// 31 slots (1..31). A slot is taken under genTSFileMutex when a segment
// request starts an encode and freed when that encode's processes are gone.
// The slot number is the encode's control id, and the pipeline's process
// group is recorded in the slot, so a stop ends exactly that encode.
//
// Locking: genTSFileMutex guards the table and the decisions about segment
// files. Functions marked "caller holds" expect it held; the others take
// it themselves.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>

extern std::mutex genTSFileMutex;

inline constexpr int kEncoderSlots = 31;

enum EncoderSlotState : uint32_t { kSlotFree = 0, kSlotEncoding = 1, kSlotStopping = 2 };

// A slot's owner: the slot number and the generation it was taken in, so a
// late end report of an earlier owner never frees a new owner's slot.
struct SlotTicket {
    int slot = 0;  // 0: none
    uint64_t generation = 0;
};

// Caller holds. The lowest free slot for (item, tag, track) in state
// encoding; slot 0 when all are taken. An empty track is "none".
// `firstChunk`: the segment an HLS encode starts with (0 for a file).
SlotTicket getFFMPEGTrackId(const std::string& fileId, const std::string& bitrate, const std::string& track,
                            int firstChunk = 0);
// Caller holds. 1 when an encoding slot has this item and tag.
int hasFFMPEGTrackId(const std::string& fileId, const std::string& bitrate);
// Caller holds. The first chunk of the encoding slot of this item and tag,
// -1 when none encodes.
int encodeFirstChunk(const std::string& fileId, const std::string& bitrate);
// Caller holds. Frees the slot when the ticket still owns it.
void releaseFFMPEGTrackId(const SlotTicket& ticket);
// Caller holds. Asks every encoding slot of `track` to stop (its process
// group gets SIGTERM) and waits, giving the mutex up meanwhile, until each
// is free; after 30 s its group is killed and the slot taken back. With
// fileId and bitrate set, only slots of that item and tag are stopped (a
// tag-less "none" request must not stop other clients' "none" encodes).
void releaseFFMPEGTrackIdByTrack(const std::string& track, const std::string& fileId = "",
                                 const std::string& bitrate = "");
// Caller holds. Whether a stop was asked of the ticket's encode (its end is
// then no failure of its own).
bool stopRequested(const SlotTicket& ticket);
// Records the running pipeline's process group in the slot (caller holds).
void setFFMPEGTrackGroup(const SlotTicket& ticket, pid_t group);
// The encode thread's end: takes the mutex and frees the slot (when the
// ticket still owns it).
void doneGenTS(const SlotTicket& ticket);
// Ends every running encode (server clean-up); waits up to `seconds`.
void stopAllStreamEncoders(int seconds);

// For tests: the state of slot n (1..31).
uint32_t encoderSlotState(int slot);
