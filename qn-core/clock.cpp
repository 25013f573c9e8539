/*
 * Reads the realtime clock as whole milliseconds since the epoch, with pre-1970 readings clamped
 * to 0, and shares one SystemClock instance.
 */
#include "qn-core/clock.h"

#include <time.h>

namespace qn_core::clock {

std::int64_t SystemClock::now_ms() const {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::shared_ptr<const Clock> system_clock() {
  // A function-local static is built once, even under concurrent first calls, and every caller
  // shares it.
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace qn_core::clock
