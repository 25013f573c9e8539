#pragma once

// The planner: turns a bound intermediate-representation query into a plan tree (tree.h).
// It is the compiler's one contact with the database before SQL is written. It resolves
// every constant to an object identifier or proves it absent from the dictionary, every time
// view to transaction numbers, looks up which predicates are multi-valued, recognises virtual
// and volatile predicates, orients path patterns, and replaces every sub-tree that can match
// nothing by `Node::Empty`, simplifying the operators around it.
//
// What it reads, and how often: one query per distinct as-of instant ("tx"), one per constant
// predicate ("pred_multi") and at most two indexed term lookups per distinct constant; each
// answer is cached for the planner's life, and inside a read transaction for as long as the
// connection reads the same content (`StoreReads`); errors are never cached. Patterns that
// cannot match cost no SQL at all.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/value.h"
#include "qn-exec/plan/route.h"
#include "qn-exec/plan/tree.h"
#include "qn-ir/op.h"

namespace qn_exec::plan::normalize {

using qn_core::Executor;
using qn_core::ObjectId;
using qn_core::Result;
using qn_core::Value;

// First identifier of the synthetic range: identifiers the dictionary never hands out
// (payloads from 2^58), for constants it does not hold but the generator must name.
inline constexpr std::uint64_t kSyntheticBase = 0x4000000000000000ULL;

// The outcome of looking a constant up: `id` when the value is inline or in the dictionary,
// none when the dictionary does not hold it; `value` is the canonical value either way.
struct Encoding {
  std::optional<ObjectId> id;
  Value value;
};

// The answers a planner reads from the database. A planner keeps its own; over a connection
// that keeps memos of its content (a read transaction), the planners of every query on that
// content share one, so a constant is looked up once, not once per query.
struct StoreReads {
  // Instant to transaction number (0: none), so views that differ only in valid time share
  // one query.
  std::unordered_map<std::int64_t, std::uint64_t> instants;
  std::unordered_map<std::string, Encoding> encodings;  // by value::append_identity
  std::unordered_map<ObjectId, bool> multi;
  std::unordered_map<ObjectId, bool> volatile_keys;  // whether `volatile` holds the key at all
  std::unordered_map<ObjectId, bool> value_ends;     // whether `pred_value_end` lists the predicate
};

// A path endpoint while it is planned (never leaves the planner).
struct AbsentConst {
  Value value;  // canonical; the dictionary does not hold it
};
struct Unmatchable {};  // an identifier with the reserved tag 15
using Ep = std::variant<AbsentConst, PTerm, Unmatchable>;

// Pattern positions, for the rules on what each may hold.
enum class Position : std::uint8_t { Subject = 0, Predicate = 1, Object = 2 };

// The synthetic terms of one planned query, in the order they were handed out (ascending
// identifiers), for the SQL generator.
using SyntheticTerms = std::vector<std::pair<ObjectId, Value>>;

// `InvalidQuery` for a parameter the binder left in the tree.
std::unexpected<qn_core::Error> unbound_parameter(std::string_view name);

// Adds a `Node::Pad` for `vars` over `node`; the node unchanged when `vars` is empty.
Node pad_missing(Node node, std::vector<qn_ir::Var> vars);

// Whether an operator consists only of triple patterns, joins without null-safe variables and
// filters over such operators (a join without members counts).
bool only_bgp(const qn_ir::op::Op& op);

// The planner of one query execution. It borrows the executor of the current read or write
// transaction, so a query planned inside a write transaction sees what that transaction has
// written. Single-threaded; its caches only grow and die with it.
class Planner {
 public:
  // Borrows `exec` for the planner's life; keeps what it needs of `query`. Never fails.
  Planner(Executor& exec, const qn_ir::op::IrQuery& query);
  Planner(const Planner&) = delete;
  Planner& operator=(const Planner&) = delete;

  // Plans one operator (the query's root, or any operator of its tree). Fails with
  // `InvalidQuery` for a parameter left by the binder, a variable in a VALUES row, a bad
  // skip or limit, a lookup over a variable predicate or a path expression that has no
  // canonical text; with `Unsupported` for a path that can be walked from neither end; or
  // with the executor's error. No partial tree comes back.
  [[nodiscard]] Result<Node> plan(const qn_ir::op::Op& op);
  // Plans one expression; fails as `plan` does.
  [[nodiscard]] Result<PExpr> expr(const qn_ir::Expr& e);

  // The resolved view, or none when nothing is visible under it (as of transaction 0, or of
  // an instant before every transaction). Cached per view.
  [[nodiscard]] Result<std::optional<ResolvedView>> view(const qn_ir::view::View& v);
  // The constant's identifier (inline or stored) or its absence, with the canonical value.
  // Never writes; cached per value (a floating-point one by its bits).
  [[nodiscard]] Result<Encoding> encode(const Value& v);
  // The synthetic identifier of a canonical value the dictionary does not hold, the same one
  // each time the same value comes back (NaN included). An inline value is its own
  // identifier and is not recorded.
  ObjectId synthetic_id(const Value& canonical);
  // Whether `pred_multi` lists the predicate. Cached per predicate.
  [[nodiscard]] Result<bool> is_multi(ObjectId pred);
  // Whether some entry of the `volatile` table has the key. Cached per key.
  [[nodiscard]] Result<bool> has_volatile(ObjectId key);
  // Whether `pred_value_end` lists the predicate: some statement of it, in any state, has a
  // transaction or literal at an end. Cached per predicate.
  [[nodiscard]] Result<bool> has_value_end(ObjectId pred);
  // A pattern position; none when the term cannot match there (a never-stored constant, a
  // constant or identifier of the wrong kind, the reserved tag 15).
  [[nodiscard]] Result<std::optional<PTerm>> pterm(const qn_ir::TermOrVar& t, Position pos);
  // A triple pattern; none when it cannot match (the caller builds `Node::Empty`).
  [[nodiscard]] Result<std::optional<Node>> triple(const qn_ir::op::TriplePattern& p);
  // One path endpoint.
  [[nodiscard]] Result<Ep> endpoint(const qn_ir::TermOrVar& t);
  // The plan of a path pattern with an absent or unmatchable endpoint: only the zero-length
  // path can match, and only when the expression admits it and no path variable is bound.
  Node absent_endpoints(const qn_ir::op::PathPattern& p, const Ep& start, const Ep& end,
                        Node empty);

  // The synthetic identifiers handed out so far, ascending, each with its value.
  const SyntheticTerms& synthetic() const { return synthetic_; }
  SyntheticTerms take_synthetic() { return std::move(synthetic_); }

 private:
  // Per operator kind (normalize.cpp); patterns in normalize_pattern.cpp, paths in
  // normalize_path.cpp, expressions in normalize_expr.cpp.
  Result<Node> plan_values(const qn_ir::op::Op& op, const qn_ir::op::Values& v);
  Result<Node> plan_unnest(const qn_ir::op::Op& op, const qn_ir::op::Unnest& u);
  Result<Node> plan_join(const qn_ir::op::Op& op, const qn_ir::op::Join& j);
  Result<Node> plan_left_join(const qn_ir::op::Op& op, const qn_ir::op::LeftJoin& j);
  Result<Node> plan_union(const qn_ir::op::Op& op, const qn_ir::op::Union& u);
  Result<Node> plan_aggregate(const qn_ir::op::Op& op, const qn_ir::op::Aggregate& a);
  Result<Node> plan_order_limit(const qn_ir::op::Op& op, const qn_ir::op::OrderLimit& o);
  Result<Node> plan_row_number(const qn_ir::op::Op& op, const qn_ir::op::RowNumber& r);
  Result<Node> plan_path(const qn_ir::op::Op& op, const qn_ir::op::PathPattern& p);
  Result<std::optional<Node>> virtual_triple(const qn_ir::op::TriplePattern& p,
                                             virtual_pred::VirtualPred kind);
  Result<std::vector<PKey>> keys(const std::vector<qn_ir::agg::Key>& keys);
  Result<std::vector<PExpr>> exprs(const std::vector<qn_ir::Expr>& list);
  Result<PExpr> lookup(const qn_ir::expr::Lookup& l);
  // A constant of an expression: its identifier, a synthetic one, or none where the generator
  // compares it by value.
  Result<PExpr> constant(const Value& v);
  // Whether the rows of a planned pattern are distinct over `vars` already, so that a distinct
  // projection onto them needs no DISTINCT of its own.
  Result<bool> subjects_once(const Node& input, const std::vector<qn_ir::Var>& vars);
  // `cond` without its node tests of the ends of `input`, a pattern whose predicate never had a
  // value (a transaction or literal) at an end: each holds in every row. None when no conjunct
  // is left.
  Result<std::optional<qn_ir::Expr>> settled_node_tests(const Node& input, const qn_ir::Expr& cond);
  // The cell of a constant: its identifier, or a synthetic one.
  Result<Cell> const_cell(const Value& v);

  Executor& exec_;
  std::vector<qn_ir::op::PathPattern> path_copies_;  // the query's, in route::paths order
  route::PathList paths_;                             // points into path_copies_
  route::VarSet bound_;    // bound by operators other than path patterns
  bool statement_rows_;
  bool distinct_over_patterns_;

  std::unordered_map<qn_ir::view::View, std::optional<ResolvedView>> views_;
  StoreReads own_reads_;
  // The connection's memo for its current content when it keeps one, else `own_reads_`.
  StoreReads* reads_;
  SyntheticTerms synthetic_;
  // Synthetic identifier index by the value's diagnostic text: a map keyed by `Value` would
  // never find a NaN again (NaN != NaN) and would hand out a second identifier.
  std::unordered_map<std::string, std::size_t> synthetic_index_;
};

}  // namespace qn_exec::plan::normalize
