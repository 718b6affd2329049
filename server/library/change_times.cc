#include "change_times.h"

#include <atomic>
#include <mutex>

#include "cfg.h"

namespace {

struct ChangeTime {
    const char* key;
    std::once_flag loaded;
    std::atomic<uint32_t> time{0};
    std::atomic<bool> storedCleared{false};

    void load() {
        std::call_once(loaded, [this] { time = getVXCfgUInt32(key, 0); });
    }
    void set(uint32_t t) {
        load();
        time = t;
        if (!storedCleared.exchange(true)) setVXCfgUInt32(key, 0);
    }
    uint32_t get() {
        load();
        return time;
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
