// TRAIL: every accepted path that does not walk the same statement twice with the same hop
// kind (in either direction). A stored hop and a virtual hop over one statement are different
// uses, and a self-loop taken either way round is one use. The number of trails is bounded
// only by the budget and the hop bound; a row with its path counts its nodes against the
// budget, for a small graph has trails by the ten thousand, and they hold many more hops than
// the search has states.

#include <algorithm>

#include "qn-exec/path/search/search.h"

namespace qn_exec::path::search::trail {
namespace {

constexpr std::uint32_t kNoParent = UINT32_MAX;

struct TrailItem {
  ObjectId node;
  row::Hop hop;  // meaningless for the root
  std::uint32_t state;
  std::uint32_t parent;  // kNoParent for the root
};

bool used_on_chain(const std::vector<TrailItem>& items, std::uint32_t at, const fetch::Nb& nb) {
  for (std::uint32_t i = at; items[i].parent != kNoParent; i = items[i].parent)
    if (items[i].hop.eid == nb.eid && items[i].hop.kind == nb.kind) return true;
  return false;
}

std::vector<Step> steps_to(const std::vector<TrailItem>& items, std::uint32_t at) {
  std::vector<Step> steps;
  for (std::uint32_t i = at; items[i].parent != kNoParent; i = items[i].parent)
    steps.push_back(Step{items[i].hop, items[i].node});
  std::reverse(steps.begin(), steps.end());
  return steps;
}

}  // namespace

Result<void> run(SearchCtx& ctx, Sink sink) {
  std::vector<TrailItem> items;
  items.push_back(TrailItem{ctx.start, {}, 0, kNoParent});
  QN_TRY(ctx.budget.count());

  if (ctx.dfa.accept[0] && (!ctx.end || *ctx.end == ctx.start)) {
    QN_TRY_ASSIGN(row::PathRow empty, found_row(ctx, {}));
    QN_TRY_ASSIGN(bool more, sink(std::move(empty)));
    if (!more) return {};
  }

  // Items [level_begin, level_end) were created by the previous level.
  std::size_t level_begin = 0, level_end = 1;
  std::vector<FrontierItem> frontier;
  for (std::uint32_t level = 0; level_allowed(ctx, level); ++level) {
    frontier.clear();
    for (std::size_t i = level_begin; i < level_end; ++i) frontier.push_back({items[i].node, items[i].state});
    QN_TRY_ASSIGN(Expansion ex, expand(ctx, frontier));
    for (std::size_t k = 0; k < ex.items(); ++k) {
      auto x = static_cast<std::uint32_t>(level_begin + k);
      // A self-loop read forwards and backwards (an undirected pattern) is one trail, not two.
      ReadAgain again(ctx.dfa);
      for (MoveRef m : ex.of(k)) {
        if (again(m) || used_on_chain(items, x, m.nb)) continue;
        QN_TRY(ctx.budget.count());
        items.push_back(TrailItem{m.nb.to, hop_of(m.nb), m.target, x});
      }
    }
    level_begin = level_end;
    level_end = items.size();
    for (std::size_t i = level_begin; i < level_end; ++i) {
      if (!ctx.dfa.accept[items[i].state]) continue;
      if (ctx.end && items[i].node != *ctx.end) continue;
      row::PathRow r;
      if (ctx.with_path) {
        // A row copies its whole chain: trails share their prefixes in `items`, rows do not.
        QN_TRY_ASSIGN(r, found_row(ctx, steps_to(items, static_cast<std::uint32_t>(i))));
      } else {
        r.start = ctx.start;
        r.end = items[i].node;
        r.hops = level + 1;
      }
      QN_TRY_ASSIGN(bool more, sink(std::move(r)));
      if (!more) return {};
    }
    if (level_begin == level_end) return {};
  }
  frontier.clear();
  for (std::size_t i = level_begin; i < level_end; ++i) frontier.push_back({items[i].node, items[i].state});
  return stop_at_bound(ctx, frontier, [&](std::size_t k, const MoveRef& m) {
    return !used_on_chain(items, static_cast<std::uint32_t>(level_begin + k), m.nb);
  });
}

}  // namespace qn_exec::path::search::trail
