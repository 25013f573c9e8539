/*
 * Expands a frontier of (node, DFA state) items by one hop: expand collects, per letter, the nodes
 * whose state has a transition on it, fetches each letter once and keeps the neighbour maps;
 * Expansion::of lists one item's moves, pairing each neighbour with the transition's target state.
 * row_of and found_row turn steps into a result row, and stop_at_bound probes one hop past a hop
 * cap.
 */
#include <algorithm>

#include "qn-exec/path/flat_map.h"
#include "qn-exec/path/search/search.h"

namespace qn_exec::path::search {

row::Hop hop_of(const fetch::Nb& nb) { return row::Hop{nb.eid, nb.p, nb.kind, nb.dir}; }

row::PathRow row_of(ObjectId start, std::span<const Step> steps, bool with_path) {
  row::PathRow r;
  r.start = start;
  // No steps means a zero-hop row that ends at its start.
  r.end = steps.empty() ? start : steps.back().node;
  r.hops = steps.size();
  if (with_path) {
    row::Path p;
    p.nodes.reserve(steps.size() + 1);
    p.edges.reserve(steps.size());
    p.nodes.push_back(start);
    for (const Step& s : steps) {
      p.nodes.push_back(s.node);
      p.edges.push_back(s.hop);
    }
    r.path = std::move(p);
  }
  return r;
}

Result<row::PathRow> found_row(SearchCtx& ctx, std::span<const Step> steps) {
  // Path items count against the budget only when paths are kept; exceeding it returns before the
  // row is built.
  if (ctx.with_path) QN_TRY(ctx.budget.count(path_items(steps.size())));
  return row_of(ctx.start, steps, ctx.with_path);
}

Result<void> stop_at_bound(SearchCtx& ctx, std::span<const FrontierItem> frontier, LeadsOn leads_on) {
  // Without a cap, a hop limit or a frontier this returns success without fetching.
  if (!ctx.capped || !ctx.max_hops || frontier.empty()) return {};
  QN_TRY_ASSIGN(Expansion ex, expand(ctx, frontier));
  for (std::size_t k = 0; k < ex.items(); ++k)
    for (MoveRef m : ex.of(k))
      if (leads_on(k, m)) return qn_core::fail(qn_core::error::PathLimitExceeded{*ctx.max_hops, true});
  return {};
}

namespace {

bool move_less(const Move& a, const Move& b) {
  if (a.nb.eid != b.nb.eid) return a.nb.eid < b.nb.eid;
  if (a.nb.kind != b.nb.kind) return a.nb.kind < b.nb.kind;
  return a.nb.dir < b.nb.dir;
}

}  // namespace

Result<Expansion> expand(SearchCtx& ctx, std::span<const FrontierItem> frontier) {
  const std::size_t n_letters = ctx.dfa.letters.size();

  // The nodes each letter must be fetched for: each node once per letter, in first-seen order.
  std::vector<std::vector<ObjectId>> wanted(n_letters);
  // A node reached in several states is fetched once per letter: items (n, 1) and (n, 2) both with
  // a transition on letter 0 give wanted[0] = {n}.
  std::vector<FlatSet<ObjectId, IdHash>> seen_by_letter(n_letters);
  for (const FrontierItem& item : frontier)
    for (auto [letter, target] : ctx.dfa.trans[item.state]) {
      (void)target;
      if (seen_by_letter[letter].insert(item.node)) wanted[letter].push_back(item.node);
    }

  Expansion out;
  out.dfa_ = &ctx.dfa;
  out.frontier_ = frontier;
  out.fetched_.resize(n_letters);
  for (std::size_t l = 0; l < n_letters; ++l) {
    // A letter no item can take runs no statement; its map stays empty.
    if (wanted[l].empty()) continue;
    QN_TRY_ASSIGN(out.fetched_[l], ctx.fetcher.fetch(ctx.letters[l], wanted[l]));
  }
  return out;
}

Moves Expansion::of(std::size_t item) {
  const FrontierItem& it = frontier_[item];
  std::span<const fetch::Nb> first;
  std::uint32_t first_target = 0;
  bool merged = false;
  for (auto [letter, target] : dfa_->trans[it.state]) {
    auto nbs = fetched_[letter].of(it.node);
    if (nbs.empty()) continue;
    // When only one letter yields neighbours, the fetched span is returned without copying.
    if (first.empty() && !merged) {
      first = nbs;
      first_target = target;
      continue;
    }
    if (!merged) {
      // A second source: the list is a merged copy.
      merged = true;
      // merged_ is reused, so a merged list returned by an earlier call is invalid after the next
      // merge.
      merged_.clear();
      for (const fetch::Nb& nb : first) merged_.push_back(Move{nb, first_target});
    }
    for (const fetch::Nb& nb : nbs) merged_.push_back(Move{nb, target});
  }
  if (!merged) return Moves(first, first_target);
  // Each source is already in order (the fetcher orders each node's neighbours the same way);
  // the merged list is ordered as a whole.
  std::stable_sort(merged_.begin(), merged_.end(), move_less);
  return Moves(std::span<const Move>(merged_));
}

}  // namespace qn_exec::path::search
