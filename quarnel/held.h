#pragma once

// The re-entrancy guard of the writer protocol: a thread that already holds a handle's writer
// and asks for it again would wait on itself forever, so it is refused at once instead.

#include <cstdint>

#include "qn-core/error.h"

namespace quarnel::db {

// Holds one handle id in the calling thread's list of held writers; releasing it removes the
// id again. Taken before the writer mutex and released before it is unlocked.
class HeldGuard {
 public:
  // Fails with Reentrant when the calling thread already holds `db_id`.
  [[nodiscard]] static qn_core::Result<HeldGuard> acquire(std::uint64_t db_id);
  // Whether the calling thread holds the writer of `db_id`.
  static bool held(std::uint64_t db_id);

  HeldGuard(HeldGuard&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  HeldGuard& operator=(HeldGuard&&) = delete;
  HeldGuard(const HeldGuard&) = delete;
  ~HeldGuard();

 private:
  explicit HeldGuard(std::uint64_t id) : id_(id) {}
  std::uint64_t id_;  // 0 once moved from; handle ids start at 1
};

}  // namespace quarnel::db
