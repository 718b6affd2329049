// Jobs, periodic callbacks and timers.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

// Runs fn on a new, detached thread named `name` (at most 15 characters shown).
bool pDispatchJob(std::function<void()> fn, const char* name);
bool pDispatchJob(void (*fn)(void*), void* arg, const char* name);

// A thread that starts waiting: it runs its function once released.
class PAssignedThread {
public:
    virtual ~PAssignedThread() = default;
    // Lets the thread run its function (once; later calls do nothing).
    virtual void release() = 0;
};
// Null when no thread could be made. Dropping the record without release()
// ends the waiting thread without running fn.
std::shared_ptr<PAssignedThread> pAssignThread(std::function<void()> fn, const char* name);

// Registers fn to be called periodically (every pGCInterval) on the
// housekeeping thread. `kind` is kept for callers' compatibility (0).
void pGCStuff(int kind, std::function<void()> fn);
void pGCSetInterval(std::chrono::milliseconds interval);
// Runs every registered callback now on the calling thread (tests, console).
void pGCRunNow();

// One-shot timers on a shared timer thread. A timer fires its function once
// per ptimerReset_, after the given delay; resetting an armed timer moves it.
struct PTimer;
using PTimerHandle = std::shared_ptr<PTimer>;
PTimerHandle ptimerCreate_(std::function<void()> fn, const char* name);
void ptimerReset_(const PTimerHandle& t, std::chrono::milliseconds delay);
void ptimerDisable(const PTimerHandle& t);
bool ptimerArmed(const PTimerHandle& t);
