#pragma once

// Parameter binding: the rewrite between validation and planning.
//
// Every parameter (a Param term or expression) is replaced by its value from the caller's
// map; the skip and limit of every OrderLimit are checked again once bound; every triple
// pattern restricted to named graphs becomes ordinary patterns over the membership statements
// (e, sys:inGraph, g), so no graph selector reaches the planner:
//
//   GraphSel::Var g, or a set of one graph g:   Join[P, (e, sys:inGraph, g)]
//   a set of several graphs g1..gk:             Filter(P, EXISTS Filter((e, sys:inGraph, ~gvarN),
//                                                                      ~gvarN IN (g1..gk)))
//
// where e is P's statement variable, or "~gselN" when P has none. N counts the graph-scoped
// patterns in the order binding reaches them (sub-operators first, EXISTS where its expression
// is bound); one binder serves one query.

#include <cstdint>
#include <map>
#include <string>

#include "qn-core/error.h"
#include "qn-core/value.h"
#include "qn-ir/op.h"

namespace qn_exec::plan::bind {

using ParamMap = std::map<std::string, qn_core::Value>;

inline constexpr std::string_view kInGraph = "urn:quarnel:sys:inGraph";

class Binder {
 public:
  // Borrows the map for the binder's life; the map is read, never changed.
  explicit Binder(const ParamMap& params) : params_(params) {}

  // A bound copy of the tree; the input is not changed. The first error ends binding:
  // InvalidQuery "missing parameter `name`", or the count errors of skip and limit.
  [[nodiscard]] qn_core::Result<qn_ir::Op> op(const qn_ir::Op& op);
  [[nodiscard]] qn_core::Result<qn_ir::Expr> expr(const qn_ir::Expr& e);
  [[nodiscard]] qn_core::Result<qn_ir::TermOrVar> term(const qn_ir::TermOrVar& t);
  // The operator that replaces a pattern whose terms are already bound.
  [[nodiscard]] qn_core::Result<qn_ir::Op> graph_join(qn_ir::op::TriplePattern p);

  // The graph-scoped patterns rewritten so far.
  std::uint32_t graph_count() const { return graph_count_; }

 private:
  [[nodiscard]] qn_core::Result<qn_core::Value> lookup(const std::string& name) const;
  [[nodiscard]] qn_core::Result<std::vector<qn_ir::Expr>> exprs(const std::vector<qn_ir::Expr>& in);
  [[nodiscard]] qn_core::Result<std::vector<qn_ir::agg::Key>> keys(const std::vector<qn_ir::agg::Key>& in);

  const ParamMap& params_;
  std::uint32_t graph_count_ = 0;
};

}  // namespace qn_exec::plan::bind
