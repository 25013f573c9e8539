// REACH: every node reachable by an accepted path, once, at its smallest hop count, without
// the path. Rows come level by level, each level in ascending node order.

#include <algorithm>

#include "qn-exec/path/search/pair_set.h"
#include "qn-exec/path/search/search.h"

namespace qn_exec::path::search::reach {

Result<void> run(SearchCtx& ctx, Sink sink) {
  FlatSet<NodeState, NodeStateHash> visited;
  FlatSet<ObjectId, IdHash> reported;
  visited.insert({ctx.start, 0});
  QN_TRY(ctx.budget.count());

  if (ctx.dfa.accept[0]) {
    reported.insert(ctx.start);
    if (!ctx.end || *ctx.end == ctx.start) {
      QN_TRY_ASSIGN(bool more, sink(row_of(ctx.start, {}, false)));
      // An end equal to the start is the one row wanted; any other end is searched for below.
      if (!more || ctx.end) return {};
    }
  }

  std::vector<FrontierItem> frontier{{ctx.start, 0}};
  std::vector<FrontierItem> next;
  std::vector<ObjectId> fresh;
  for (std::uint32_t level = 0; level_allowed(ctx, level); ++level) {
    QN_TRY_ASSIGN(Expansion ex, expand(ctx, frontier));
    next.clear();
    fresh.clear();
    for (std::size_t i = 0; i < ex.items(); ++i)
      for (MoveRef m : ex.of(i)) {
        if (!visited.insert({m.nb.to, m.target})) continue;
        QN_TRY(ctx.budget.count());
        next.push_back({m.nb.to, m.target});
        if (ctx.dfa.accept[m.target] && reported.insert(m.nb.to)) fresh.push_back(m.nb.to);
      }
    std::sort(fresh.begin(), fresh.end());
    for (ObjectId node : fresh) {
      if (ctx.end && node != *ctx.end) continue;
      row::PathRow r;
      r.start = ctx.start;
      r.end = node;
      r.hops = level + 1;
      QN_TRY_ASSIGN(bool more, sink(std::move(r)));
      if (!more || ctx.end) return {};
    }
    if (next.empty()) return {};
    std::swap(frontier, next);
  }
  return stop_at_bound(ctx, frontier,
                       [&](std::size_t, const MoveRef& m) { return !visited.contains({m.nb.to, m.target}); });
}

}  // namespace qn_exec::path::search::reach
