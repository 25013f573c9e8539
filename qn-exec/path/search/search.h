#pragma once

// Path search: level-synchronous breadth-first walks over pairs (node, DFA state). Every
// level fetches the neighbours of its whole frontier, one batch per letter, through one shared
// step (`expand`). A state budget bounds the work of every mode, an optional hop bound the
// number of levels, and an optional end node the rows reported.
//
// Output order is part of the contract (rows come level by level; REACH sorts each level by
// node; TRAIL and the shortest modes report in discovery order), so every order here comes
// from lists; hash sets and maps only answer membership.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/fn_ref.h"
#include "qn-core/id.h"
#include "qn-exec/path/automaton.h"
#include "qn-exec/path/fetch.h"
#include "qn-exec/path/resolve.h"
#include "qn-exec/path/row.h"

namespace qn_exec::path::search {

using qn_core::ObjectId;
using qn_core::Result;

// Counts search items against the state budget: exactly `max` items may be counted; the next
// one fails with PathLimitExceeded carrying `max`. The items are what a search holds until it
// ends: its states, and the paths of the rows it has found (the caller keeps every row until
// the search is over), so the budget bounds its memory whatever it finds.
class Budget {
 public:
  explicit Budget(std::uint64_t max) : max_(max) {}
  // Counts `n` items at once; fails as counting them one at a time would.
  [[nodiscard]] Result<void> count(std::uint64_t n = 1) {
    used_ += n;
    if (used_ > max_) return qn_core::fail(qn_core::error::PathLimitExceeded{max_});
    return {};
  }
  std::uint64_t used() const { return used_; }

 private:
  std::uint64_t used_ = 0;
  std::uint64_t max_;
};

// Receives each row; answers true to continue, false to stop the search successfully, or an
// error that ends it with that error.
using Sink = qn_core::FnRef<Result<bool>(row::PathRow)>;

struct SearchCtx {
  std::optional<ObjectId> end;
  std::optional<std::uint32_t> max_hops;
  // `max_hops` is a cap standing in for a larger bound or none: a search it stops while the
  // frontier still leads somewhere new fails instead of answering short.
  bool capped = false;
  const automaton::Dfa& dfa;
  const resolve::Resolved& letters;
  fetch::EdgeSource& fetcher;
  Budget& budget;
  ObjectId start;
  // Whether rows carry their path; without, the modes that keep paths report only the ends.
  bool with_path = true;
};

struct FrontierItem {
  ObjectId node;
  std::uint32_t state;
};

struct Move {
  fetch::Nb nb;
  std::uint32_t target;
};

// One entry of an expansion list: a neighbour and the DFA state it leads to.
struct MoveRef {
  const fetch::Nb& nb;
  std::uint32_t target;
};

// The expansion list of one frontier item. Most items move on one letter only: their list is
// then the fetched neighbours themselves, all with one target, and nothing is copied.
class Moves {
 public:
  class Iter {
   public:
    MoveRef operator*() const { return nbs_ ? MoveRef{nbs_[i_], target_} : MoveRef{moves_[i_].nb, moves_[i_].target}; }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.i_ == b.i_; }

   private:
    friend class Moves;
    Iter(const fetch::Nb* nbs, const Move* moves, std::uint32_t target, std::size_t i)
        : nbs_(nbs), moves_(moves), target_(target), i_(i) {}
    const fetch::Nb* nbs_;
    const Move* moves_;
    std::uint32_t target_;
    std::size_t i_;
  };

  Moves() = default;
  Moves(std::span<const fetch::Nb> nbs, std::uint32_t target) : nbs_(nbs.data()), n_(nbs.size()), target_(target) {}
  explicit Moves(std::span<const Move> moves) : moves_(moves.data()), n_(moves.size()) {}

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  Iter begin() const { return Iter(nbs_, moves_, target_, 0); }
  Iter end() const { return Iter(nbs_, moves_, target_, n_); }

 private:
  const fetch::Nb* nbs_ = nullptr;
  const Move* moves_ = nullptr;
  std::size_t n_ = 0;
  std::uint32_t target_ = 0;
};

// The expansion lists of one level, in frontier order. It holds the neighbours fetched for the
// frontier's nodes (each node once per letter) and builds an item's list only when asked, so a
// level of many items holds no more than its nodes' neighbours: the search counts each move
// against its budget before the next list is built. Borrows the frontier it was made for.
class Expansion {
 public:
  // The list of frontier item `item`, ascending by (statement, kind, direction). Valid until the
  // next call: an item that moves on several letters gets a merged copy in a buffer of this
  // expansion, which the next call reuses.
  Moves of(std::size_t item);
  std::size_t items() const { return frontier_.size(); }

 private:
  friend Result<Expansion> expand(SearchCtx& ctx, std::span<const FrontierItem> frontier);
  const automaton::Dfa* dfa_ = nullptr;
  std::span<const FrontierItem> frontier_;
  std::vector<fetch::NbMap> fetched_;  // per letter
  std::vector<Move> merged_;
};

// Fetches the neighbours of the frontier (one fetch per letter, each node once per letter); the
// result pairs them with their target states item by item. `frontier` must outlive the result.
[[nodiscard]] Result<Expansion> expand(SearchCtx& ctx, std::span<const FrontierItem> frontier);

// Tells, move by move along one expansion list, whether a move reads the statement of the move
// before it again, to the same node (a self-loop taken the other way round), into a state that
// accepts the same continuations: one hop, not two. A list is ordered by statement, so the two
// readings are neighbours. Borrows the list's moves for as long as it is used.
class ReadAgain {
 public:
  explicit ReadAgain(const automaton::Dfa& dfa) : dfa_(dfa) {}
  bool operator()(const MoveRef& m) {
    const bool again = prev_ && prev_->eid == m.nb.eid && prev_->kind == m.nb.kind && prev_->to == m.nb.to &&
                       dfa_.covers(prev_target_, m.target) && dfa_.covers(m.target, prev_target_);
    prev_ = &m.nb;
    prev_target_ = m.target;
    return again;
  }

 private:
  const automaton::Dfa& dfa_;
  const fetch::Nb* prev_ = nullptr;
  std::uint32_t prev_target_ = 0;
};

struct Step {
  row::Hop hop;
  ObjectId node;
};

row::Hop hop_of(const fetch::Nb& nb);
row::PathRow row_of(ObjectId start, std::span<const Step> steps, bool with_path);

// The items a path of `hops` hops counts against the budget once built: one for each of its
// nodes, as a state holds about as much as a node and its hop of a row.
inline std::uint64_t path_items(std::size_t hops) { return hops + 1; }

// The row of the path `steps` from the start. A row that carries its path counts the path's
// nodes against the budget first: the caller keeps every row until the search ends.
[[nodiscard]] Result<row::PathRow> found_row(SearchCtx& ctx, std::span<const Step> steps);

// Whether level `level` may be expanded under the hop bound.
inline bool level_allowed(const SearchCtx& ctx, std::uint32_t level) { return !ctx.max_hops || level < *ctx.max_hops; }

// For a search the hop bound has ended, with `frontier` the items it would have expanded next:
// under a cap, expands them once more and fails with PathLimitExceeded (the hop limit) when
// `leads_on` accepts a move of item k, that is, when the search would have gone on.
using LeadsOn = qn_core::FnRef<bool(std::size_t, const MoveRef&)>;
[[nodiscard]] Result<void> stop_at_bound(SearchCtx& ctx, std::span<const FrontierItem> frontier, LeadsOn leads_on);

namespace reach {
[[nodiscard]] Result<void> run(SearchCtx& ctx, Sink sink);
}
namespace trail {
[[nodiscard]] Result<void> run(SearchCtx& ctx, Sink sink);
}
namespace shortest {
// `all`: every shortest path to each end, not one. `trails`: paths that never walk one statement
// twice with one hop kind; the expression must accept a hop sequence by its length alone
// (Unsupported otherwise).
[[nodiscard]] Result<void> run(SearchCtx& ctx, Sink sink, bool all, bool trails = false);
}

}  // namespace qn_exec::path::search
