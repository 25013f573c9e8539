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
// one fails with PathLimitExceeded carrying `max`.
class Budget {
 public:
  explicit Budget(std::uint64_t max) : max_(max) {}
  [[nodiscard]] Result<void> count() {
    if (++used_ > max_) return qn_core::fail(qn_core::error::PathLimitExceeded{max_});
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
  const automaton::Dfa& dfa;
  const resolve::Resolved& letters;
  fetch::EdgeSource& fetcher;
  Budget& budget;
  ObjectId start;
};

struct FrontierItem {
  ObjectId node;
  std::uint32_t state;
};

struct Move {
  fetch::Nb nb;
  std::uint32_t target;
};

// One expansion list per frontier item, in frontier order, held in one buffer.
class Expansion {
 public:
  std::span<const Move> of(std::size_t item) const {
    return {moves_.data() + offsets_[item], offsets_[item + 1] - offsets_[item]};
  }
  std::size_t items() const { return offsets_.empty() ? 0 : offsets_.size() - 1; }

 private:
  friend Result<Expansion> expand(SearchCtx& ctx, std::span<const FrontierItem> frontier);
  std::vector<Move> moves_;
  std::vector<std::size_t> offsets_;
};

// Fetches the neighbours of the frontier (one fetch per letter, each node once per letter) and
// pairs each with its target state; each item's list ascends by (statement, kind, direction).
[[nodiscard]] Result<Expansion> expand(SearchCtx& ctx, std::span<const FrontierItem> frontier);

struct Step {
  row::Hop hop;
  ObjectId node;
};

row::Hop hop_of(const fetch::Nb& nb);
row::PathRow row_of(ObjectId start, std::span<const Step> steps, bool with_path);

// Whether level `level` may be expanded under the hop bound.
inline bool level_allowed(const SearchCtx& ctx, std::uint32_t level) { return !ctx.max_hops || level < *ctx.max_hops; }

namespace reach {
[[nodiscard]] Result<void> run(SearchCtx& ctx, Sink sink);
}
namespace trail {
[[nodiscard]] Result<void> run(SearchCtx& ctx, Sink sink);
}
namespace shortest {
[[nodiscard]] Result<void> run(SearchCtx& ctx, Sink sink, bool all);
}

}  // namespace qn_exec::path::search
