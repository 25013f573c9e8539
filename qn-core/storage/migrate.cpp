/*
 * Walks the stored format version up one migration step at a time and then records the target
 * version in `meta`.
 */
#include "qn-core/storage/migrate.h"

#include <algorithm>
#include <vector>

namespace qn_core::storage::migrate {

Result<void> run_migrations(Executor& exec, std::int64_t stored, std::int64_t target,
                            std::span<const Migration> steps) {
  if (stored > target) return fail(error::FormatVersion{stored, target});
  if (stored == target) return {};
  std::vector<const Migration*> order;
  for (const Migration& m : steps) order.push_back(&m);
  // stable_sort keeps steps with equal `from` in their given order; a second step from the same
  // version stops the walk.
  std::stable_sort(order.begin(), order.end(), [](const Migration* a, const Migration* b) { return a->from < b->from; });
  std::int64_t reached = stored;
  for (const Migration* m : order) {
    if (m->from != reached || reached == target) break;
    // A step without `run` still advances the version.
    if (m->run) QN_TRY(m->run(exec));
    ++reached;
  }
  // For example, stored 2 and target 4 need steps from 2 and from 3; a gap leaves `reached` short
  // and fails.
  if (reached != target) return fail(error::FormatVersion{stored, target});
  Params params;
  params.push(SqlValue::integer(target));
  QN_TRY(exec.execute("UPDATE meta SET value = ?1 WHERE key = 'format_version'", params));
  return {};
}

}  // namespace qn_core::storage::migrate
