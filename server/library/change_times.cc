#include "change_times.h"

#include <atomic>
#include <ctime>
#include <mutex>

#include "cfg.h"

namespace {

struct ChangeTime {
    const char* key;
    std::once_flag loaded;
    // Guards the stored copy against a change that lands while it is written.
    std::mutex storeMutex;
    std::atomic<uint32_t> time{0};
    bool storedCleared = false;  // under storeMutex

    void load() {
        std::call_once(loaded, [this] {
            uint32_t stored = getVXCfgUInt32(key, 0);
            // No stored time: what the index holds is only known as of now.
            time = stored ? stored : static_cast<uint32_t>(std::time(nullptr));
        });
    }
    void set(uint32_t t) {
        load();
        std::lock_guard<std::mutex> l(storeMutex);
        time = t;
        if (!storedCleared) {
            storedCleared = true;
            setVXCfgUInt32(key, 0);
        }
    }
    uint32_t get() {
        load();
        return time;
    }
    void store(uint32_t t) {
        load();
        std::lock_guard<std::mutex> l(storeMutex);
        // A later change has cleared the stored copy: it stays cleared.
        if (time != t) return;
        if (getVXCfgUInt32(key, 0) != t) setVXCfgUInt32(key, t);
        // The next change must clear it again.
        storedCleared = false;
    }
};

ChangeTime audio{"tha"}, video{"thv"}, image{"thi"}, albumArt{"taa"};

}  // namespace

void phAudioMod(uint32_t t) { audio.set(t); }
void phVideoMod(uint32_t t) { video.set(t); }
void phImageMod(uint32_t t) { image.set(t); }
void albumArtMod(uint32_t t) { albumArt.set(t); }

uint32_t audioModTime() { return audio.get(); }
uint32_t videoModTime() { return video.get(); }
uint32_t imageModTime() { return image.get(); }
uint32_t albumArtModTime() { return albumArt.get(); }

void classMod(char cls, uint32_t t) {
    switch (cls) {
        case 'a': phAudioMod(t); break;
        case 'v': phVideoMod(t); break;
        case 'i': phImageMod(t); break;
        default: break;
    }
}

void storeClassModTime(char cls, uint32_t t) {
    switch (cls) {
        case 'a': audio.store(t); break;
        case 'v': video.store(t); break;
        case 'i': image.store(t); break;
        default: break;
    }
}
void storeAlbumArtModTime(uint32_t t) { albumArt.store(t); }
