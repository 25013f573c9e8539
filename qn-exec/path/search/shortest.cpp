// ANY_SHORTEST and ALL_SHORTEST: for every node reachable in an accepting state, one (any) or
// every (all) path of minimal hop count. Paths are kept as a DAG of search nodes (one per
// (node, DFA state)), each with its predecessors at the level above; ALL_SHORTEST enumerates
// the DAG's paths, which can be exponentially many, so enumeration counts every path (its
// nodes) against the budget as it goes and stops at the first one beyond it.
//
// A walk that reaches a node in a state some earlier level already reached it in, or in a state
// an earlier state there covers (a bounded repetition counts its hops in its states, so every
// revisit is in a new state), can only lead to longer paths than those through the earlier
// visit: it gets no search node. So a bound like 1..30 visits each node once, not once per
// depth.
//
// With `trails` (a path never walks one statement twice with one hop kind) the expression must
// accept a hop sequence by its length alone, as a repeated choice of relationship types does.
// Then a shortest walk to any other node than the start meets no node twice, so it is a trail,
// and every shortest walk to it is one: the walks above serve unchanged. A walk back to the
// start may step out and back over one statement; a trail back to the start is a cycle
// through it, searched on its own: for each first hop (a branch), the shortest walks back that
// leave that hop's statement alone, all branches level by level together.

#include <algorithm>
#include <optional>
#include <set>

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
  std::uint32_t branch = 0;    // the first hop of a cycle search (from 1), else 0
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

// The search nodes of one search and their index by (node, state, branch).
class Walks {
 public:
  explicit Walks(const automaton::Dfa& dfa) : dfa_(dfa), covering_(!dfa.cover.empty()) {}

  Dag dag;

  const std::uint32_t* find(ObjectId node, std::uint32_t state, std::uint32_t branch) const {
    return index_.find(Key{node, state, branch});
  }
  // Whether a walk reaching `node` in `state` at `level` is outdone by an SNode of an earlier level.
  bool covered(ObjectId node, std::uint32_t state, std::uint32_t branch, std::uint32_t level) const {
    if (!covering_) return false;
    const std::uint32_t* at = latest_.find(Key{node, 0, branch});
    for (std::uint32_t i = at ? *at : kNone; i != kNone; i = dag.nodes[i].same)
      if (dag.nodes[i].depth < level && dfa_.covers(dag.nodes[i].state, state)) return true;
    return false;
  }
  // Whether a walk reaching `node` in `state` at `level` would be a new SNode.
  bool leads_on(ObjectId node, std::uint32_t state, std::uint32_t branch, std::uint32_t level) const {
    return !find(node, state, branch) && !covered(node, state, branch, level);
  }
  // The (node, state) pairs of the SNodes `frontier`, into `items`.
  void items_of(std::span<const std::uint32_t> frontier, std::vector<FrontierItem>& items) const {
    items.clear();
    for (std::uint32_t j : frontier) items.push_back({dag.nodes[j].node, dag.nodes[j].state});
  }
  // Takes move `m` of SNode `j` as a walk of `level` hops in j's branch: with `all`, a further
  // predecessor of an SNode of this level; nothing when an SNode of an earlier level outdoes it;
  // otherwise a new SNode, returned. Each predecessor and SNode counts against the budget.
  Result<std::uint32_t> step(SearchCtx& ctx, bool all, std::uint32_t j, const MoveRef& m, std::uint32_t level) {
    const std::uint32_t b = dag.nodes[j].branch;
    if (const std::uint32_t* at = find(m.nb.to, m.target, b)) {
      if (all && dag.nodes[*at].depth == level) {
        QN_TRY(ctx.budget.count());
        dag.add_pred(*at, j, hop_of(m.nb));
      }
      return kNone;
    }
    if (covered(m.nb.to, m.target, b, level)) return kNone;
    QN_TRY(ctx.budget.count());
    std::uint32_t y = add(m.nb.to, m.target, b, level);
    dag.add_pred(y, j, hop_of(m.nb));
    return y;
  }
  std::uint32_t add(ObjectId node, std::uint32_t state, std::uint32_t branch, std::uint32_t level) {
    auto y = static_cast<std::uint32_t>(dag.nodes.size());
    SNode n{node, state, level};
    n.branch = branch;
    dag.nodes.push_back(n);
    index_.try_emplace(Key{node, state, branch}, y);
    if (covering_) {
      // The latest SNode of each node, its earlier ones chained through SNode::same.
      auto [at, inserted] = latest_.try_emplace(Key{node, 0, branch}, y);
      if (!inserted) {
        dag.nodes[y].same = *at;
        *at = y;
      }
    }
    return y;
  }

 private:
  struct Key {
    ObjectId node;
    std::uint32_t state;
    std::uint32_t branch;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct KeyHash {
    std::uint64_t operator()(const Key& k) const noexcept {
      return mix64(k.node.bits() ^ (static_cast<std::uint64_t>(k.state) * 0x9E3779B97F4A7C15ULL) ^
                   (static_cast<std::uint64_t>(k.branch) << 40));
    }
  };
  const automaton::Dfa& dfa_;
  const bool covering_;
  FlatMap<Key, std::uint32_t, KeyHash> index_;
  FlatMap<Key, std::uint32_t, KeyHash> latest_;  // kept only when some state covers another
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

using Rows = std::vector<row::PathRow>;

// Whether the automaton accepts a hop sequence by its length alone, every length from one hop
// on that it accepts at all: the states reached by k hops (for k = 0, 1, ...) must agree on
// moving, on every letter of the start state or on none, and after the first hop all accept.
bool by_length(const automaton::Dfa& dfa) {
  const auto& letters = dfa.trans[0];
  auto same_letters = [&](const automaton::Dfa::Trans& t) {
    if (t.size() != letters.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (t[i].first != letters[i].first) return false;
    return true;
  };
  std::vector<std::uint32_t> now{0}, next;
  std::set<std::vector<std::uint32_t>> seen;
  for (bool first = true; !now.empty() && seen.insert(now).second; first = false) {
    // Far more sets than any repetition of one choice of letters passes through.
    if (seen.size() > automaton::kMaxDfaStates) return false;
    const bool moves = !dfa.trans[now.front()].empty();
    next.clear();
    for (std::uint32_t s : now) {
      if (!first && !dfa.accept[s]) return false;
      const auto& t = dfa.trans[s];
      if (t.empty() == moves || (moves && !same_letters(t))) return false;
      for (const auto& move : t) next.push_back(move.second);
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    std::swap(now, next);
  }
  return true;
}

// The rows of the paths to `ends`, in order (without `all` each SNode has one), sorted by their
// hops when `all`. With `all` there may be exponentially many paths, all built before they are
// sorted: each counts its nodes against the budget as it is built.
Result<Rows> rows_of(SearchCtx& ctx, const Dag& dag, std::span<const std::uint32_t> ends, bool all) {
  Rows rows;
  if (!all) {
    auto take = [&](std::span<const Step> steps) -> Result<void> {
      QN_TRY_ASSIGN(row::PathRow r, found_row(ctx, steps));
      rows.push_back(std::move(r));
      return {};
    };
    for (std::uint32_t y : ends) QN_TRY(dag.paths_to(y, take));
    return rows;
  }
  std::vector<std::vector<Step>> paths;
  auto take = [&](std::span<const Step> steps) -> Result<void> {
    QN_TRY(ctx.budget.count(path_items(steps.size())));
    paths.emplace_back(steps.begin(), steps.end());
    return {};
  };
  for (std::uint32_t y : ends) QN_TRY(dag.paths_to(y, take));
  std::stable_sort(paths.begin(), paths.end(), hops_less);
  rows.reserve(paths.size());
  for (std::vector<Step>& steps : paths) {
    rows.push_back(row_of(ctx.start, steps, ctx.with_path));
    std::vector<Step>().swap(steps);  // the row holds its own copy
  }
  return rows;
}

// The shortest trails from the start back to it, for a start state that does not accept and an
// automaton that accepts by length (so every state reached accepts): each first hop opens a
// branch whose walks leave that hop's statement alone and end on reaching the start. A shortest
// such walk meets no node twice, so with its first hop it is a cycle. None when there is none
// within the hop bound.
Result<Rows> cycles(SearchCtx& ctx, bool all) {
  if (!level_allowed(ctx, 0)) return Rows{};
  Walks w(ctx.dfa);
  w.add(ctx.start, 0, 0, 0);
  std::vector<FrontierItem> items{{ctx.start, 0}};
  std::vector<row::Hop> opened;  // the first hop of branch b at b - 1
  std::vector<std::uint32_t> frontier, fresh, ends;
  {
    QN_TRY_ASSIGN(Expansion ex, expand(ctx, items));
    // A self-loop read either way round is one statement: one branch.
    ReadAgain again(ctx.dfa);
    for (MoveRef m : ex.of(0)) {
      if (again(m) || (m.nb.to == ctx.start && !ctx.dfa.accept[m.target])) continue;
      opened.push_back(hop_of(m.nb));
      QN_TRY(ctx.budget.count());
      std::uint32_t y = w.add(m.nb.to, m.target, static_cast<std::uint32_t>(opened.size()), 1);
      w.dag.add_pred(y, 0, opened.back());
      (m.nb.to == ctx.start ? ends : frontier).push_back(y);
    }
  }
  // Whether a move of SNode `j` leaves its branch's first statement alone.
  auto open = [&](std::uint32_t j, const fetch::Nb& nb) {
    const row::Hop& first = opened[w.dag.nodes[j].branch - 1];
    return nb.eid != first.eid || nb.kind != first.kind;
  };
  std::uint32_t level = 1;
  while (ends.empty() && !frontier.empty() && level_allowed(ctx, level)) {
    w.items_of(frontier, items);
    QN_TRY_ASSIGN(Expansion ex, expand(ctx, items));
    ++level;
    fresh.clear();
    for (std::size_t k = 0; k < ex.items(); ++k) {
      const std::uint32_t j = frontier[k];
      for (MoveRef m : ex.of(k)) {
        if (!open(j, m.nb) || (m.nb.to == ctx.start && !ctx.dfa.accept[m.target])) continue;
        QN_TRY_ASSIGN(std::uint32_t y, w.step(ctx, all, j, m, level));
        if (y != kNone) (m.nb.to == ctx.start ? ends : fresh).push_back(y);
      }
    }
    std::swap(frontier, fresh);
  }
  if (ends.empty()) {
    if (frontier.empty()) return Rows{};
    w.items_of(frontier, items);
    QN_TRY(stop_at_bound(ctx, items, [&](std::size_t k, const MoveRef& m) {
      return open(frontier[k], m.nb) && w.leads_on(m.nb.to, m.target, w.dag.nodes[frontier[k]].branch, level + 1);
    }));
    return Rows{};
  }
  // Without `all`, the first cycle found.
  return rows_of(ctx, w.dag, std::span<const std::uint32_t>(ends).first(all ? ends.size() : 1), all);
}

}  // namespace

Result<void> run(SearchCtx& ctx, Sink sink, bool all, bool trails) {
  if (trails && !by_length(ctx.dfa))
    return qn_core::fail(qn_core::error::Unsupported{"shortest trails over a path expression that does not accept by length"});
  Walks w(ctx.dfa);
  FlatSet<ObjectId, IdHash> reported;
  w.add(ctx.start, 0, 0, 0);
  QN_TRY(ctx.budget.count());

  auto report = [&](Rows& rows) -> Result<bool> {
    for (row::PathRow& r : rows) {
      QN_TRY_ASSIGN(bool more, sink(std::move(r)));
      if (!more) return false;
    }
    return true;
  };

  if (ctx.dfa.accept[0]) {
    reported.insert(ctx.start);
    if (!ctx.end || *ctx.end == ctx.start) {
      QN_TRY_ASSIGN(row::PathRow empty, found_row(ctx, {}));
      QN_TRY_ASSIGN(bool more, sink(std::move(empty)));
      if (!more) return {};
      if (ctx.end) return {};
    }
  }
  // The trails back to the start, reported after the rows of their length (or at the end).
  std::optional<Rows> back;
  if (trails && !ctx.dfa.accept[0] && (!ctx.end || *ctx.end == ctx.start)) {
    QN_TRY_ASSIGN(back, cycles(ctx, all));
    if (ctx.end) {
      QN_TRY(report(*back));
      return {};
    }
    if (back->empty()) back.reset();
  }
  auto report_back = [&](std::uint32_t level) -> Result<bool> {
    if (!back || back->front().hops > level) return true;
    Rows rows = std::move(*back);
    back.reset();
    return report(rows);
  };

  std::vector<std::uint32_t> frontier{0};
  std::vector<std::uint32_t> fresh;
  std::vector<FrontierItem> items;
  std::vector<std::uint32_t> ends;
  FlatSet<ObjectId, IdHash> level_nodes;
  std::uint32_t level = 0;
  while (level_allowed(ctx, level)) {
    w.items_of(frontier, items);
    QN_TRY_ASSIGN(Expansion ex, expand(ctx, items));
    ++level;
    fresh.clear();
    for (std::size_t k = 0; k < ex.items(); ++k)
      for (MoveRef m : ex.of(k)) {
        QN_TRY_ASSIGN(std::uint32_t y, w.step(ctx, all, frontier[k], m, level));
        if (y != kNone) fresh.push_back(y);
      }

    ends.clear();
    level_nodes.clear();
    for (std::uint32_t y : fresh) {
      const SNode& cand = w.dag.nodes[y];
      if (!ctx.dfa.accept[cand.state] || reported.contains(cand.node)) continue;
      if (ctx.end && cand.node != *ctx.end) continue;
      // A walk back to the start is no trail's stand-in; the cycles are.
      if (trails && cand.node == ctx.start) continue;
      if (!all && !level_nodes.insert(cand.node)) continue;
      ends.push_back(y);
    }
    QN_TRY_ASSIGN(Rows rows, rows_of(ctx, w.dag, ends, all));
    for (std::uint32_t y : fresh)
      if (ctx.dfa.accept[w.dag.nodes[y].state]) reported.insert(w.dag.nodes[y].node);
    QN_TRY_ASSIGN(bool more, report(rows));
    if (!more) return {};
    if (ctx.end && !rows.empty()) return {};
    QN_TRY_ASSIGN(more, report_back(level));
    if (!more) return {};
    if (fresh.empty()) {
      QN_TRY(report_back(UINT32_MAX));
      return {};
    }
    std::swap(frontier, fresh);
  }
  QN_TRY_ASSIGN(bool more, report_back(UINT32_MAX));
  if (!more) return {};
  w.items_of(frontier, items);
  return stop_at_bound(ctx, items,
                       [&](std::size_t, const MoveRef& m) { return w.leads_on(m.nb.to, m.target, 0, level + 1); });
}

}  // namespace qn_exec::path::search::shortest
