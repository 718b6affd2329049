// Linked into every test program: encoders started by a test watch control
// objects of this process alone. Tests run side by side under CTest, and a
// stop one of them writes into a shared object would end another's encoder.
#include <sys/mman.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

constexpr char kPrefixVar[] = "BRENLA_FFMPEG_CONTROL_PREFIX";
constexpr int kSlots = 8;

std::string& prefix() {
    static std::string p;
    return p;
}

void removeObjects() {
    for (int i = 0; i < kSlots; ++i) ::shm_unlink((prefix() + std::to_string(i)).c_str());
}

struct OwnControlObjects {
    OwnControlObjects() {
        if (std::getenv(kPrefixVar)) return;  // a harness chose one already
        prefix() = "/test" + std::to_string(::getpid()) + "_ffmpegControlObject";
        ::setenv(kPrefixVar, prefix().c_str(), 1);
        std::atexit(removeObjects);
    }
} ownControlObjects;

}  // namespace
