#pragma once

// Operators of the intermediate representation and the query record. Each operator denotes a
// multiset of rows over the variables of its scope (qn_ir::validate::scope). Builders never
// validate, fold or simplify; validation is one separate pass (qn_ir::validate::validate).

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "qn-ir/agg.h"
#include "qn-ir/box.h"
#include "qn-ir/expr.h"
#include "qn-ir/path.h"
#include "qn-ir/term.h"
#include "qn-ir/var.h"
#include "qn-ir/view.h"

namespace qn_ir::op {

struct GraphSel {
  // No graph restriction.
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  // A member of one of these named graphs; non-empty, constants and parameters only.
  struct Set {
    std::vector<TermOrVar> graphs;
    friend bool operator==(const Set&, const Set&) = default;
  };
  // A member of a named graph, bound to the variable.
  struct Var {
    var::Var var;
    friend bool operator==(const Var&, const Var&) = default;
  };
  using Variant = std::variant<Default, Set, Var>;
  Variant node = Default{};

  GraphSel() = default;
  template <class V>
    requires kIsAlternative<std::remove_cvref_t<V>, Variant>
  GraphSel(V&& v) : node(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  bool is_default() const { return std::holds_alternative<Default>(node); }
  const Set* as_set() const { return std::get_if<Set>(&node); }
  const Var* as_var() const { return std::get_if<Var>(&node); }

  friend bool operator==(const GraphSel&, const GraphSel&) = default;
};

struct TriplePattern {
  view::View view;
  GraphSel graph;
  std::optional<std::uint32_t> iso_group;  // read only under IrQuery::distinct_rels
  TermOrVar subject;
  TermOrVar predicate;
  TermOrVar object;
  std::optional<var::Var> eid;  // bound to the matching statement
  // Also read the subject's volatile entry for the predicate's key when no statement matches;
  // honoured only under Now without valid time, without eid and with a constant predicate.
  bool volatile_ = false;

  // The pattern under the current view, default graph, nothing else set.
  static TriplePattern make(TermOrVar s, TermOrVar p, TermOrVar o);
  TriplePattern in_graph(GraphSel g) &&;
  TriplePattern in_graph(GraphSel g) const&;
  // Replaces any earlier statement variable.
  TriplePattern with_eid(std::string_view name) &&;
  TriplePattern with_eid(std::string_view name) const&;

  friend bool operator==(const TriplePattern&, const TriplePattern&) = default;
};

struct PathPattern {
  view::View view;
  std::optional<std::uint32_t> max_hops;  // absent: as a NULL bound of qn_path
  TermOrVar start;
  TermOrVar end;
  PathExpr path;
  std::optional<var::Var> path_var;
  PathMode mode = PathMode::Reach;
  friend bool operator==(const PathPattern&, const PathPattern&) = default;
};

struct Op;

// Constant rows; an absent cell is unbound. No variables and no rows: matches nothing.
struct Values {
  std::vector<var::Var> vars;
  std::vector<std::vector<std::optional<TermOrVar>>> rows;
  friend bool operator==(const Values&, const Values&) = default;
};
// One row per element of the list value, with `var` bound to the element.
struct Unnest {
  Box<Op> input;
  Expr list;
  var::Var var;
  friend bool operator==(const Unnest&, const Unnest&) = default;
};
// The join of all members on their shared variables; a variable in null_safe matches an
// unbound value only with an unbound value. No members: one row binding nothing.
struct Join {
  std::vector<Op> ops;
  std::vector<var::Var> null_safe;
  friend bool operator==(const Join&, const Join&) = default;
};
struct LeftJoin {
  Box<Op> left;
  Box<Op> right;
  std::optional<Expr> cond;
  friend bool operator==(const LeftJoin&, const LeftJoin&) = default;
};
struct Filter {
  Box<Op> input;
  Expr cond;
  friend bool operator==(const Filter&, const Filter&) = default;
};
struct Union {
  std::vector<Op> ops;
  friend bool operator==(const Union&, const Union&) = default;
};
struct Extend {
  Box<Op> input;
  var::Var var;
  Expr expr;
  friend bool operator==(const Extend&, const Extend&) = default;
};
struct Aggregate {
  Box<Op> input;
  std::vector<var::Var> group_by;
  std::vector<agg::Agg> aggs;
  friend bool operator==(const Aggregate&, const Aggregate&) = default;
};
struct Project {
  Box<Op> input;
  std::vector<var::Var> vars;
  bool distinct = false;
  friend bool operator==(const Project&, const Project&) = default;
};
// Sorted by the keys, then `skip` rows dropped and at most `limit` kept; skip and limit are
// integer constants or parameters.
struct OrderLimit {
  Box<Op> input;
  std::vector<agg::Key> keys;
  std::optional<TermOrVar> skip;
  std::optional<TermOrVar> limit;
  friend bool operator==(const OrderLimit&, const OrderLimit&) = default;
};
// `var` bound to the row's 1-based position within its partition, in key order.
struct RowNumber {
  Box<Op> input;
  std::vector<var::Var> partition;
  std::vector<agg::Key> keys;
  var::Var var;
  friend bool operator==(const RowNumber&, const RowNumber&) = default;
};

struct Op {
  // The variant order is part of the interface.
  using Variant = std::variant<TriplePattern, PathPattern, Values, Unnest, Join, LeftJoin, Filter,
                               Union, Extend, Aggregate, Project, OrderLimit, RowNumber>;
  Variant node;

  template <class V>
    requires kIsAlternative<std::remove_cvref_t<V>, Variant>
  Op(V&& v) : node(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  static Op filter(Op input, Expr cond);
  static Op extend(Op input, std::string_view name, Expr expr);
  // Var(name) of each name in order, duplicates kept.
  static Op project(Op input, const std::vector<std::string_view>& names);
  static Op project_distinct(Op input, const std::vector<std::string_view>& names);
  // A given count becomes an integer constant; a missing one stays absent.
  static Op order_limit(Op input, std::vector<agg::Key> keys, std::optional<std::int64_t> skip,
                        std::optional<std::int64_t> limit);
  static Op left_join(Op left, Op right, std::optional<Expr> cond);

  // The direct child operators in walking order: the input of Unnest, Filter, Extend,
  // Aggregate, Project, OrderLimit and RowNumber; the members of Join and Union in order; left
  // then right of LeftJoin; none for the leaves. Sub-operators of EXISTS are not children.
  // The pointers are valid while this operator is unchanged.
  std::vector<const Op*> children() const;

  template <class V>
  const V* as() const { return std::get_if<V>(&node); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(node); }

  friend bool operator==(const Op&, const Op&) = default;
};

// The query handed to the query engine.
struct IrQuery {
  Op root;
  // Triple patterns of one iso_group match different statements.
  bool distinct_rels = false;
  // Shared variables join by plain equality; ascending keys put unbound values last.
  bool strict_joins = false;
  // Every matching statement is a row of its own.
  bool statement_rows = false;
  // Sort keys over stored terms order values as Cypher does: by the fixed order of kinds,
  // null last, and strings of every term kind by their text.
  bool cypher_order = false;
  friend bool operator==(const IrQuery&, const IrQuery&) = default;
};

}  // namespace qn_ir::op

namespace qn_ir {
using op::IrQuery;
using op::Op;
}  // namespace qn_ir
