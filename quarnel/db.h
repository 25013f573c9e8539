#pragma once

// The database handle: the store with its writer connection behind the writer mutex, the
// optional reader pool, the shared query engine, a term reader and the clock.

#include <chrono>
#include <cstdint>
#include <memory>

#include "qn-core/clock.h"

namespace quarnel::db {

// The options of one open. The JSON API sets the fields that have a JSON key; the others keep
// their defaults there.
struct OpenOptions {
  std::chrono::milliseconds busy_timeout{5000};            // busyTimeoutMs
  std::uint64_t engine_count_setting = 100000;
  bool engine_flag_setting = false;
  std::shared_ptr<const qn_core::Clock> clock = qn_core::clock::system_clock();
  std::uint64_t readers = 4;                               // readers
  std::uint64_t term_cache_capacity = 16384;               // termCacheCapacity
  std::uint64_t optimize_every = 1000;                     // optimizeEvery
  std::uint64_t path_max_states = 1000000;                 // pathMaxStates
  std::uint32_t path_max_hops = 15;                        // pathMaxHops
  bool query_engine = true;
};

}  // namespace quarnel::db
