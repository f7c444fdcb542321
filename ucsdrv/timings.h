// The service core's long waits. UC_TIME_DIVISOR, a build setting (1 in the product), divides
// them at compile time so that a test build runs its cycles, pauses and bounds in
// milliseconds; nothing else changes them.
#pragma once

#include <cstdint>

#ifndef UC_TIME_DIVISOR
#error "UC_TIME_DIVISOR comes from the build"
#endif
static_assert(UC_TIME_DIVISOR >= 1, "UC_TIME_DIVISOR divides the waits");

namespace uctime {

// Between two update cycles.
constexpr uint64_t kCycleWaitMs = 7200000ull / UC_TIME_DIVISOR;
// The longest the scheduler waits for its subscription or engine-initialisation worker.
constexpr uint64_t kWorkerBoundMs = 900000ull / UC_TIME_DIVISOR;
// Pauses of the subscription worker: after attempts 1 to 4, and after attempt 5.
constexpr uint64_t kShortPauseMs = 10000ull / UC_TIME_DIVISOR;
constexpr uint64_t kLongPauseMs = 180000ull / UC_TIME_DIVISOR;

}  // namespace uctime
