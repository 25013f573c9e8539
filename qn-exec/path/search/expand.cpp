#include <algorithm>
#include <unordered_set>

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
  std::vector<std::unordered_set<ObjectId>> seen_by_letter(n_letters);
  for (const FrontierItem& item : frontier)
    for (auto [letter, target] : ctx.dfa.trans[item.state]) {
      (void)target;
      if (seen_by_letter[letter].insert(item.node).second) wanted[letter].push_back(item.node);
    }

  std::vector<fetch::NbMap> fetched(n_letters);
  for (std::size_t l = 0; l < n_letters; ++l) {
    if (wanted[l].empty()) continue;
    QN_TRY_ASSIGN(fetched[l], ctx.fetcher.fetch(ctx.letters[l], wanted[l]));
  }

  Expansion out;
  out.offsets_.reserve(frontier.size() + 1);
  out.offsets_.push_back(0);
  for (const FrontierItem& item : frontier) {
    std::size_t begin = out.moves_.size();
    std::size_t sources = 0;
    for (auto [letter, target] : ctx.dfa.trans[item.state]) {
      auto nbs = fetched[letter].of(item.node);
      if (nbs.empty()) continue;
      ++sources;
      for (const fetch::Nb& nb : nbs) out.moves_.push_back(Move{nb, target});
    }
    // One source is already in order: the fetcher orders each node's neighbours the same way.
    if (sources > 1) std::stable_sort(out.moves_.begin() + begin, out.moves_.end(), move_less);
    out.offsets_.push_back(out.moves_.size());
  }
  return out;
}

}  // namespace qn_exec::path::search
