/*
 * Holds process-wide values set by the server core. The data directory is a plain string, the tag
 * tool version is atomic, and the device id is read and written under a mutex.
 */
#include "library_state.h"

#include <atomic>
#include <mutex>

namespace {
std::mutex mutex;
std::string dataDir;
std::string deviceId;
std::atomic<unsigned> tagToolVersion{0};
}  // namespace

const std::string& tdbDataDir() { return dataDir; }  // set once, before any volume opens
void setTdbDataDir(std::string dir) { dataDir = std::move(dir); }

unsigned metapickVersion() { return tagToolVersion; }
void setMetapickVersion(unsigned v) { tagToolVersion = v; }

std::string myDeviceId() {
    std::lock_guard<std::mutex> l(mutex);
    return deviceId;
}
void setMyDeviceId(std::string id) {
    std::lock_guard<std::mutex> l(mutex);
    deviceId = std::move(id);
}
