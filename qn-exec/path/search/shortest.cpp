// ANY_SHORTEST and ALL_SHORTEST: for every node reachable in an accepting state, one (any) or
// every (all) path of minimal hop count. Paths are kept as a DAG of search nodes (one per
// (node, DFA state)), each with its predecessors at the level above; ALL_SHORTEST enumerates
// the DAG's paths, which can be exponentially many, so enumeration counts every path against
// the budget as it goes and stops at the first one beyond it.
//
// A walk that reaches a node in a state some earlier level already reached it in, or in a state
// an earlier state there covers (a bounded repetition counts its hops in its states, so every
// revisit is in a new state), can only lead to longer paths than those through the earlier
// visit: it gets no search node. So a bound like 1..30 visits each node once, not once per
// depth.

#include <algorithm>

#include "qn-exec/path/search/pair_set.h"
#include "qn-exec/path/search/search.h"

namespace qn_exec::path::search::shortest {
namespace {

constexpr std::uint32_t kNone = UINT32_MAX;

struct Pred {
  std::uint32_t parent;  // SNode index
  row::Hop hop;
  std::uint32_t next;  // next predecessor of the same SNode, or kNone
};

struct SNode {
  ObjectId node;
  std::uint32_t state;
  std::uint32_t depth;
  std::uint32_t first = kNone;  // predecessors as a list through Pred::next; none for the root
  std::uint32_t last = kNone;
  std::uint32_t same = kNone;  // the previous SNode of the same node, when states cover others
};

class Dag {
 public:
  std::vector<SNode> nodes;
  std::vector<Pred> preds;

  void add_pred(std::uint32_t at, std::uint32_t parent, const row::Hop& hop) {
    auto p = static_cast<std::uint32_t>(preds.size());
    preds.push_back(Pred{parent, hop, kNone});
    SNode& n = nodes[at];
    if (n.last == kNone) n.first = p;
    else preds[n.last].next = p;
    n.last = p;
  }

  // Calls `on_path` with every path from the root to `at`, in order: for each predecessor of
  // `at` in order, every path to that parent (in its own order) extended by the step. An
  // explicit stack, so path length never meets the call depth.
  template <class F>
  Result<void> paths_to(std::uint32_t at, F&& on_path) const {
    std::vector<std::uint32_t> chosen;  // chosen[k]: predecessor taken at the k-th node back
    std::vector<std::uint32_t> owner;   // the SNode each chosen predecessor belongs to
    std::vector<Step> steps;
    auto descend = [&](std::uint32_t from) {
      for (std::uint32_t cur = from; nodes[cur].first != kNone; cur = preds[nodes[cur].first].parent) {
        chosen.push_back(nodes[cur].first);
        owner.push_back(cur);
      }
    };
    descend(at);
    for (;;) {
      steps.clear();
      for (std::size_t k = chosen.size(); k-- > 0;) steps.push_back(Step{preds[chosen[k]].hop, nodes[owner[k]].node});
      QN_TRY(on_path(std::span<const Step>(steps)));
      // Advance the choice nearest the root that has a further predecessor.
      while (!chosen.empty() && preds[chosen.back()].next == kNone) {
        chosen.pop_back();
        owner.pop_back();
      }
      if (chosen.empty()) return {};
      chosen.back() = preds[chosen.back()].next;
      descend(preds[chosen.back()].parent);
    }
  }
};

bool hops_less(const std::vector<Step>& a, const std::vector<Step>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const row::Hop& x = a[i].hop;
    const row::Hop& y = b[i].hop;
    if (x.eid != y.eid) return x.eid < y.eid;
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.dir != y.dir) return x.dir < y.dir;
  }
  return a.size() < b.size();
}

}  // namespace

Result<void> run(SearchCtx& ctx, Sink sink, bool all) {
  Dag dag;
  FlatMap<NodeState, std::uint32_t, NodeStateHash> index;
  FlatSet<ObjectId, IdHash> reported;
  // The latest SNode of each node, its earlier ones chained through SNode::same; kept only when
  // some state covers another.
  const bool covering = !ctx.dfa.cover.empty();
  FlatMap<ObjectId, std::uint32_t, IdHash> latest;
  // Whether a walk reaching `node` in `state` at `level` is outdone by an SNode of an earlier level.
  auto covered = [&](ObjectId node, std::uint32_t state, std::uint32_t level) {
    if (!covering) return false;
    const std::uint32_t* at = latest.find(node);
    for (std::uint32_t i = at ? *at : kNone; i != kNone; i = dag.nodes[i].same)
      if (dag.nodes[i].depth < level && ctx.dfa.covers(dag.nodes[i].state, state)) return true;
    return false;
  };
  auto add_node = [&](ObjectId node, std::uint32_t state, std::uint32_t level) {
    auto y = static_cast<std::uint32_t>(dag.nodes.size());
    dag.nodes.push_back(SNode{node, state, level});
    index.try_emplace(NodeState{node, state}, y);
    if (covering) {
      auto [at, inserted] = latest.try_emplace(node, y);
      if (!inserted) {
        dag.nodes[y].same = *at;
        *at = y;
      }
    }
    return y;
  };
  add_node(ctx.start, 0, 0);
  QN_TRY(ctx.budget.count());

  if (ctx.dfa.accept[0]) {
    reported.insert(ctx.start);
    if (!ctx.end || *ctx.end == ctx.start) {
      QN_TRY_ASSIGN(bool more, sink(row_of(ctx.start, {}, ctx.with_path)));
      if (!more) return {};
      if (ctx.end) return {};
    }
  }

  std::vector<std::uint32_t> frontier{0};
  std::vector<std::uint32_t> fresh;
  std::vector<FrontierItem> items;
  std::vector<std::vector<Step>> paths;
  FlatSet<ObjectId, IdHash> level_nodes;
  std::uint32_t level = 0;
  while (level_allowed(ctx, level)) {
    items.clear();
    for (std::uint32_t j : frontier) items.push_back({dag.nodes[j].node, dag.nodes[j].state});
    QN_TRY_ASSIGN(Expansion ex, expand(ctx, items));
    ++level;
    fresh.clear();
    for (std::size_t k = 0; k < ex.items(); ++k) {
      std::uint32_t j = frontier[k];
      for (MoveRef m : ex.of(k)) {
        if (const std::uint32_t* at = index.find(NodeState{m.nb.to, m.target})) {
          if (all && dag.nodes[*at].depth == level) {
            QN_TRY(ctx.budget.count());
            dag.add_pred(*at, j, hop_of(m.nb));
          }
          continue;
        }
        if (covered(m.nb.to, m.target, level)) continue;
        QN_TRY(ctx.budget.count());
        std::uint32_t y = add_node(m.nb.to, m.target, level);
        dag.add_pred(y, j, hop_of(m.nb));
        fresh.push_back(y);
      }
    }

    paths.clear();
    level_nodes.clear();
    for (std::uint32_t y : fresh) {
      const SNode& cand = dag.nodes[y];
      if (!ctx.dfa.accept[cand.state] || reported.contains(cand.node)) continue;
      if (ctx.end && cand.node != *ctx.end) continue;
      if (!all && !level_nodes.insert(cand.node)) continue;
      auto take = [&](std::span<const Step> steps) -> Result<void> {
        if (all) {
          if (auto c = ctx.budget.count(); !c) return c;
        }
        paths.emplace_back(steps.begin(), steps.end());
        return {};
      };
      QN_TRY(dag.paths_to(y, take));
    }
    if (all) std::stable_sort(paths.begin(), paths.end(), hops_less);
    for (std::uint32_t y : fresh)
      if (ctx.dfa.accept[dag.nodes[y].state]) reported.insert(dag.nodes[y].node);
    for (const auto& steps : paths) {
      QN_TRY_ASSIGN(bool more, sink(row_of(ctx.start, steps, ctx.with_path)));
      if (!more) return {};
    }
    if (ctx.end && !paths.empty()) return {};
    if (fresh.empty()) return {};
    std::swap(frontier, fresh);
  }
  items.clear();
  for (std::uint32_t j : frontier) items.push_back({dag.nodes[j].node, dag.nodes[j].state});
  return stop_at_bound(ctx, items, [&](std::size_t, const MoveRef& m) {
    return !index.contains(NodeState{m.nb.to, m.target}) && !covered(m.nb.to, m.target, level + 1);
  });
}

}  // namespace qn_exec::path::search::shortest
