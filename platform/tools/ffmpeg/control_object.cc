/*
 * Names, opens and maps the shared control objects and reads or writes their two fields
 * atomically. open builds the name from the id, creates or grows the object and hands its mapping
 * to a move-only ControlObject that unmaps it on destruction. write publishes a level and counts
 * stops, and StopWatch compares both fields against what it saw first.
 */
#include "control_object.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ffctl {

int controlSlot(int id) {
    // C++ % keeps the sign of id, so -3 % 8 is -3, and adding kControlSlots gives slot 5.
    int slot = id % kControlSlots;
    return slot < 0 ? slot + kControlSlots : slot;
}

std::string controlObjectName(int id) {
    std::string prefix = "/ffmpegControlObject";
    // Another prefix only when it is a valid object name.
    if (const char* p = std::getenv(kControlPrefixEnv);
        p && p[0] == '/' && !std::strchr(p + 1, '/') && std::strlen(p) < 200)
        prefix = p;
    return prefix + std::to_string(controlSlot(id));
}

ControlObject::ControlObject(ControlObject&& other) noexcept : record_(other.record_) {
    other.record_ = nullptr;
}

ControlObject& ControlObject::operator=(ControlObject&& other) noexcept {
    if (this != &other) {
        if (record_) ::munmap(record_, kControlObjectSize);
        record_ = other.record_;
        other.record_ = nullptr;
    }
    return *this;
}

ControlObject::~ControlObject() {
    if (record_) ::munmap(record_, kControlObjectSize);
}

ControlObject ControlObject::open(int id, std::string* error) {
    const std::string name = controlObjectName(id);
    auto fail = [&](const char* what) {
        // errno is read here, so fail must run before any later call that could change it, such as
        // close.
        if (error) *error = name + ": " + what + ": " + std::strerror(errno);
        return ControlObject();
    };
    int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail("shm_open");
    // A fresh object has size 0; growing it zero-fills. An existing one of the
    // right size is left as it is.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(kControlObjectSize) &&
                                  ::ftruncate(fd, kControlObjectSize) != 0)) {
        ControlObject none = fail("size");
        ::close(fd);
        return none;
    }
    // The descriptor is closed right after mmap; the MAP_SHARED mapping stays usable without it.
    void* map = ::mmap(nullptr, kControlObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return fail("mmap");
    return ControlObject(static_cast<ControlRecord*>(map));
}

std::int32_t ControlObject::level() const {
    return std::atomic_ref<std::int32_t>(record_->cpulevel).load(std::memory_order_acquire);
}

std::uint32_t ControlObject::stopCount() const {
    return std::atomic_ref<std::uint32_t>(record_->stopCount).load(std::memory_order_acquire);
}

void ControlObject::write(std::int32_t level) {
    std::atomic_ref<std::int32_t>(record_->cpulevel).store(level, std::memory_order_release);
    // The level is stored first, so a reader that sees the grown count also sees this level or a
    // later one.
    if (level == kStopLevel)
        std::atomic_ref<std::uint32_t>(record_->stopCount).fetch_add(1, std::memory_order_acq_rel);
}

StopWatch StopWatch::begin(const ControlObject& object) {
    StopWatch w;
    w.stopsAtStart = object.stopCount();
    w.sawOtherLevel = object.level() != kStopLevel;
    return w;
}

bool StopWatch::stopRequested(const ControlObject& object) {
    // Example: a slot left at -2 with count 3 gives stopsAtStart 3. Looks then return false until
    // the count moves, or until a level such as 5 has been seen and -2 comes back.
    if (object.stopCount() != stopsAtStart) return true;
    if (object.level() != kStopLevel) {
        sawOtherLevel = true;
        return false;
    }
    return sawOtherLevel;
}

}  // namespace ffctl
