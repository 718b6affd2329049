// Volumes: mounted folders, their records and references, the per-volume
// settings, mounting and unmounting, the volume listing, and the combined
// file table that joins the file rows of all volumes in vxTMPDB.
//
// Locks: vxMountMutex guards the mount list, the index queues and every
// refCnt; combinedVolMutex every statement on the combined table. Functions
// whose names end in '_' expect the caller to hold vxMountMutex.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "jobs.h"
#include "plspace.h"
#include "vxpkt.h"

struct sqlite3;

struct VXMount {
    const char* mntPt = nullptr;   // interned, normalised
    const char* tdbDir = nullptr;  // interned: the folder holding ".tdb"
    uint32_t fsSize = 0, fsFree = 0;  // units of 1,024,000 bytes
    uint32_t prefixLen = 0;           // strlen(mntPt) + 1
    uint32_t vol = 0;
    uint32_t refCnt = 0;              // under vxMountMutex
    uint32_t index = 0;               // mount parameter "i"
    std::atomic<uint32_t> indexing{0};
    std::atomic<uint8_t> buildFromEmpty{0}, shutdown{0}, updateAlbumNeeded{0};
    uint8_t reserved1 = 0;
    bool readOnly = false;            // its database takes no writes: served as it is, never walked
    std::atomic<uint32_t> totalFiles{0}, totalVideos{0}, totalVideosTn{0}, totalVideosPv{0},
        totalImages{0}, totalImagesTn{0}, totalAudios{0}, newSubtitle{0}, reindexVideo{0};
    std::atomic<int64_t> rootId{0};
    sqlite3* db = nullptr;
    PLSpace params;
    PTimerHandle ptimer;
    std::atomic<uint32_t> updatingAlbumArt{0};
    uint32_t turn = 0;                // under vxMountMutex
    uint64_t mountSeq = 0;            // order of mounting

    VXMount() = default;
    VXMount(const VXMount&) = delete;
    VXMount& operator=(const VXMount&) = delete;
    ~VXMount();
};

// A counted reference to a record; gives itself back when it goes.
class VXMountRef {
public:
    VXMountRef() = default;
    explicit VXMountRef(VXMount* mt) : mt_(mt) {}  // adopts a reference already taken
    VXMountRef(VXMountRef&& o) noexcept : mt_(o.mt_) { o.mt_ = nullptr; }
    VXMountRef& operator=(VXMountRef&& o) noexcept;
    VXMountRef(const VXMountRef&) = delete;
    VXMountRef& operator=(const VXMountRef&) = delete;
    ~VXMountRef() { reset(); }

    VXMount* get() const { return mt_; }
    VXMount* operator->() const { return mt_; }
    explicit operator bool() const { return mt_ != nullptr; }
    void reset();
    // Hands the reference to the caller, who gives it back with gcVXMount.
    VXMount* release() {
        VXMount* m = mt_;
        mt_ = nullptr;
        return m;
    }

private:
    VXMount* mt_ = nullptr;
};

extern std::recursive_mutex vxMountMutex;
extern std::recursive_mutex combinedVolMutex;

// Lookups: each takes a reference (null when not found).
VXMountRef findVXMount(uint32_t vol);
VXMountRef findVXMountByMountPoint(const std::string& normalisedPath);
VXMountRef findVXMountByFilePath(const std::string& path);
VXMountRef findLargestVXMount();
VXMount* findVXMount_(uint32_t vol);  // no reference; caller holds the lock
bool hasVXVol_(uint32_t vol);
bool getVXMountPoint(uint32_t vol, std::string* mntPt);
// Every mounted volume, in mounting order, each with a reference.
std::vector<VXMountRef> allVXMounts();

// Gives a reference back; true when the record was freed.
bool gcVXMount(VXMount* mt);
bool gcVXMount_(VXMount* mt);

// Per-volume settings in the volume's cfg table.
int vxMntSetCfg(VXMount* mt, const char* key, const char* text);
int vxMntSetCfgUInt32(VXMount* mt, const char* key, uint32_t value);
const char* vxMntGetCfg(VXMount* mt, const char* key);  // interned, or null
uint32_t vxMntGetCfgUInt32(VXMount* mt, const char* key);

// A new volume number for a mount point (a row of vxDB's vol), 0 on failure.
uint32_t newVXVol(const std::string& mountPoint);
// Refreshes fsSize and fsFree; non-zero on success.
int dfMntPt(VXMount* mt);

// Mounting with the parameters of a jmnt request. Returns 0 with *vol set
// (and *existed when the folder was already mounted), or an error code.
int vxMountFolder(const PLSpace& params, uint32_t* vol, bool* existed);
// Unmounts; true when a volume with that mount point was mounted.
bool deleteVXMount(const std::string& mntPt);
// The volume listing: `"volumes":[...]` members for jvol.
void lsVol(VXPKT* mp);
// Re-mounts every folder stored in mt, then starts the indexing job.
void rebuildCombinedVol();
bool rebuildingCombinedVolume();

// The combined file table.
void buildCombinedVolume(VXMount* mt);
int doUpdateMaster(const char* fmt, ...);

// The index queues (Part of the indexer's input). Each entry holds a reference.
extern std::map<uint32_t, VXMount*> vxIndexMounts;
extern std::map<std::string, VXMount*> vxReIndexMounts;
// Enters a freshly opened record into the mount list and the first-index queue
// (taking the queue's reference). Caller holds vxMountMutex.
void enterVXMount_(VXMount* mt);

// Counting running indexing jobs; the periodic check resumes background
// conversion when none runs and a volume is mounted, and so does the end of
// the last running job.
void incVXMountActivity();
void decVXMountActivity();
void gcVXMountActivity();

// Seams to later parts: what runs when a record's timer fires (album art),
// how the indexing job starts, how background conversion resumes, and how a
// volume's rows leave the kept result tables.
struct MountHooks {
    std::function<void(VXMount*)> albumArtUpdate;
    std::function<void()> startIndexing;
    std::function<void()> resumeConversions;
};
void setMountHooks(MountHooks hooks);

// Closes every volume (process exit, tests).
void unmountAllForShutdown();
