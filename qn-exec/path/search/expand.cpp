#include <algorithm>

#include "qn-exec/path/flat_map.h"
#include "qn-exec/path/search/search.h"

namespace qn_exec::path::search {

row::Hop hop_of(const fetch::Nb& nb) { return row::Hop{nb.eid, nb.p, nb.kind, nb.dir}; }

row::PathRow row_of(ObjectId start, std::span<const Step> steps, bool with_path) {
  row::PathRow r;
  r.start = start;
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

Result<void> stop_at_bound(SearchCtx& ctx, std::span<const FrontierItem> frontier, LeadsOn leads_on) {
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
  std::vector<FlatSet<ObjectId, IdHash>> seen_by_letter(n_letters);
  for (const FrontierItem& item : frontier)
    for (auto [letter, target] : ctx.dfa.trans[item.state]) {
      (void)target;
      if (seen_by_letter[letter].insert(item.node)) wanted[letter].push_back(item.node);
    }

  Expansion out;
  out.fetched_.resize(n_letters);
  for (std::size_t l = 0; l < n_letters; ++l) {
    if (wanted[l].empty()) continue;
    QN_TRY_ASSIGN(out.fetched_[l], ctx.fetcher.fetch(ctx.letters[l], wanted[l]));
  }

  out.items_.resize(frontier.size());
  for (std::size_t k = 0; k < frontier.size(); ++k) {
    const FrontierItem& item = frontier[k];
    Expansion::Item& slot = out.items_[k];
    std::size_t sources = 0;
    for (auto [letter, target] : ctx.dfa.trans[item.state]) {
      auto nbs = out.fetched_[letter].of(item.node);
      if (nbs.empty()) continue;
      if (++sources == 1) {
        slot.nbs = nbs.data();
        slot.count = static_cast<std::uint32_t>(nbs.size());
        slot.target = target;
        continue;
      }
      if (sources == 2) {
        // A second source: from here on the item's list is a merged copy.
        slot.merged = true;
        slot.offset = out.merged_.size();
        for (std::uint32_t i = 0; i < slot.count; ++i) out.merged_.push_back(Move{slot.nbs[i], slot.target});
      }
      for (const fetch::Nb& nb : nbs) out.merged_.push_back(Move{nb, target});
    }
    if (slot.merged) {
      // Each source is already in order (the fetcher orders each node's neighbours the same
      // way); the merged list is ordered as a whole.
      slot.count = static_cast<std::uint32_t>(out.merged_.size() - slot.offset);
      std::stable_sort(out.merged_.begin() + static_cast<std::ptrdiff_t>(slot.offset), out.merged_.end(), move_less);
    }
  }
  return out;
}

}  // namespace qn_exec::path::search
