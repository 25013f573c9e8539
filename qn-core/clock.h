#pragma once

#include <cstdint>
#include <memory>

namespace qn_core::clock {

// A source of wall-clock time in milliseconds since the Unix epoch. Shared between threads.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_ms() const = 0;
};

// The system's wall clock; a clock set before 1970 reads 0.
class SystemClock final : public Clock {
 public:
  std::int64_t now_ms() const override;
};

std::shared_ptr<const Clock> system_clock();

}  // namespace qn_core::clock

namespace qn_core {
using clock::Clock;
using clock::SystemClock;
}  // namespace qn_core
