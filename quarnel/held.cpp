/*
 * Tracks, per thread, the ids of the handles whose writer that thread holds; acquire refuses an id
 * already listed.
 */
#include "quarnel/held.h"

#include <algorithm>
#include <vector>

namespace quarnel::db {
namespace {

thread_local std::vector<std::uint64_t> held_ids;

}  // namespace

bool HeldGuard::held(std::uint64_t db_id) {
  return std::find(held_ids.begin(), held_ids.end(), db_id) != held_ids.end();
}

qn_core::Result<HeldGuard> HeldGuard::acquire(std::uint64_t db_id) {
  if (held(db_id)) return qn_core::fail(qn_core::error::Reentrant{});
  held_ids.push_back(db_id);
  return HeldGuard(db_id);
}

HeldGuard::~HeldGuard() {
  // A moved-from guard has id 0 and erases nothing.
  if (id_ != 0) std::erase(held_ids, id_);
}

}  // namespace quarnel::db
