/*
 * Keeps the event mask and the debug level as relaxed atomics. Any thread may read or write them
 * without a lock, but a new value may reach other threads a little late.
 */
#include "trace_bits.h"

#include <atomic>

namespace {
std::atomic<std::uint32_t> gEventMask{0};
std::atomic<std::uint32_t> gDebugLevel{0};
}  // namespace

std::uint32_t txEventMask() { return gEventMask.load(std::memory_order_relaxed); }
void setTxEventMask(std::uint32_t mask) { gEventMask.store(mask, std::memory_order_relaxed); }
std::uint32_t txDebugLevel() { return gDebugLevel.load(std::memory_order_relaxed); }
void setTxDebugLevel(std::uint32_t level) { gDebugLevel.store(level, std::memory_order_relaxed); }
