#pragma once

// The plan tree: what the planner hands to the SQL generator. Planning has already asked the
// database everything it needs to know, so a tree is self-contained:
//   - every constant of a pattern is an object identifier (stored, inline or synthetic) or was
//     proved absent, in which case its pattern became `Node::Empty`;
//   - every time view is a `scan::ResolvedView` (instants turned into transaction numbers); a
//     view under which nothing is visible never reaches the tree;
//   - every path pattern is oriented, with the text of the expression it walks;
//   - virtual and volatile predicates are recognised.
// The generator reads the tree and looks nothing up. Every type here is a plain value: a node
// owns its children, expressions and constants, copies are deep, and `Var` texts are shared.
// Nothing refers back to the planner or to the intermediate representation it came from.
//
// Variant order is part of the contract (generators switch on it); never reorder.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qn-core/id.h"
#include "qn-core/value.h"
#include "qn-exec/scan.h"
#include "qn-exec/virtual_pred.h"
#include "qn-ir/agg.h"
#include "qn-ir/box.h"
#include "qn-ir/expr.h"
#include "qn-ir/var.h"

namespace qn_exec::plan {

using qn_core::ObjectId;
using qn_core::Value;
using scan::ResolvedView;

using qn_ir::Box;

// One position of a planned pattern: a variable, or a 64-bit object identifier (stored,
// inline, or given explicitly in the query).
class PTerm {
 public:
  using Variant = std::variant<qn_ir::var::Var, ObjectId>;

  static PTerm var(qn_ir::var::Var v) { return PTerm(Variant(std::in_place_index<0>, std::move(v))); }
  static PTerm id(ObjectId id) { return PTerm(Variant(std::in_place_index<1>, id)); }

  bool is_var() const { return v_.index() == 0; }
  // Requires: the matching alternative.
  const qn_ir::var::Var& as_var() const { return std::get<0>(v_); }
  ObjectId as_id() const { return std::get<1>(v_); }
  const qn_ir::var::Var* if_var() const { return std::get_if<0>(&v_); }
  const ObjectId* if_id() const { return std::get_if<1>(&v_); }
  const Variant& variant() const { return v_; }

  friend bool operator==(const PTerm&, const PTerm&) = default;

 private:
  explicit PTerm(Variant v) : v_(std::move(v)) {}
  Variant v_;
};

// One cell of a constant table. The generator binds `Id` and `Int` as integer parameters and
// `EmptyList` as the text "[]"; a column holding any `Int` is a native column, one holding
// any `EmptyList` a list column, any other a term column.
struct Cell {
  enum class Kind : std::uint8_t { Id, Int, EmptyList };

  Kind kind = Kind::Id;
  std::int64_t word = 0;  // the identifier's bits for `Id`, the integer for `Int`, 0 otherwise

  static Cell id(ObjectId id) { return Cell{Kind::Id, id.as_i64()}; }
  static Cell integer(std::int64_t v) { return Cell{Kind::Int, v}; }
  static Cell empty_list() { return Cell{Kind::EmptyList, 0}; }

  friend bool operator==(const Cell&, const Cell&) = default;
};

// A constant table. Every row holds exactly one cell per variable, in variable order; an
// absent cell is an unbound value (SQL NULL).
struct PValues {
  std::vector<qn_ir::var::Var> vars;
  std::vector<std::vector<std::optional<Cell>>> rows;

  friend bool operator==(const PValues&, const PValues&) = default;
};

// A planned constant. `value` is canonical. `id` is the stored or inline identifier, or a
// synthetic one; it is absent only for an IRI, simple string, double or decimal that the
// dictionary does not hold: the generator compares those by value.
struct PConst {
  std::optional<ObjectId> id;
  Value value;

  friend bool operator==(const PConst&, const PConst&) = default;
};

struct Node;

// A planned expression. Operands are owned; lists keep their source order.
struct PExpr {
  struct Var {
    qn_ir::var::Var var;
    friend bool operator==(const Var&, const Var&) = default;
  };
  struct Const {
    PConst value;
    friend bool operator==(const Const&, const Const&) = default;
  };
  // The proved answer of an `EXISTS` over a sub-plan that matches nothing.
  struct Bool {
    bool value;
    friend bool operator==(const Bool&, const Bool&) = default;
  };
  // A lookup that can find nothing.
  struct Null {
    friend bool operator==(const Null&, const Null&) = default;
  };
  struct Cmp {
    qn_ir::expr::CmpOp op;
    Box<PExpr> lhs;
    Box<PExpr> rhs;
    friend bool operator==(const Cmp&, const Cmp&) = default;
  };
  struct SameTerm {
    Box<PExpr> lhs;
    Box<PExpr> rhs;
    friend bool operator==(const SameTerm&, const SameTerm&) = default;
  };
  struct And {
    std::vector<PExpr> items;
    friend bool operator==(const And&, const And&) = default;
  };
  struct Or {
    std::vector<PExpr> items;
    friend bool operator==(const Or&, const Or&) = default;
  };
  struct Not {
    Box<PExpr> operand;
    friend bool operator==(const Not&, const Not&) = default;
  };
  struct Bound {
    qn_ir::var::Var var;
    friend bool operator==(const Bound&, const Bound&) = default;
  };
  struct In {
    Box<PExpr> needle;
    std::vector<PExpr> list;
    bool negated = false;
    bool same_term = false;  // as `qn_ir::Expr::In::same_term`
    friend bool operator==(const In&, const In&) = default;
  };
  struct Arith {
    qn_ir::expr::ArithOp op;
    Box<PExpr> lhs;
    Box<PExpr> rhs;
    friend bool operator==(const Arith&, const Arith&) = default;
  };
  struct Neg {
    Box<PExpr> operand;
    friend bool operator==(const Neg&, const Neg&) = default;
  };
  struct Coalesce {
    std::vector<PExpr> items;
    friend bool operator==(const Coalesce&, const Coalesce&) = default;
  };
  struct If {
    Box<PExpr> cond;
    Box<PExpr> then;
    Box<PExpr> otherwise;
    friend bool operator==(const If&, const If&) = default;
  };
  // The generator checks the arity.
  struct Call {
    qn_ir::expr::Func func;
    std::vector<PExpr> args;
    friend bool operator==(const Call&, const Call&) = default;
  };
  struct Exists {
    Box<Node> node;
    bool negated = false;
    bool substitute = false;  // see qn_ir::expr::Expr::Exists
    friend bool operator==(const Exists&, const Exists&) = default;
  };
  // The value of `pred` for `subject` under `view`. `many`: all values (NULL, one identifier
  // or a list) instead of one; `volatile_`: fall back to the `volatile` table when the view is
  // the current state without valid time.
  struct Lookup {
    ResolvedView view;
    ObjectId pred;
    Box<PExpr> subject;
    bool many = false;
    bool volatile_ = false;
    friend bool operator==(const Lookup&, const Lookup&) = default;
  };
  struct List {
    std::vector<PExpr> items;
    friend bool operator==(const List&, const List&) = default;
  };

  using Variant = std::variant<Var, Const, Bool, Null, Cmp, SameTerm, And, Or, Not, Bound, In,
                               Arith, Neg, Coalesce, If, Call, Exists, Lookup, List>;

  template <class V>
    requires qn_ir::kIsAlternative<std::remove_cvref_t<V>, Variant>
  PExpr(V&& v) : v(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  template <class V>
  const V* as() const { return std::get_if<V>(&v); }
  template <class V>
  V* as() { return std::get_if<V>(&v); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(v); }

  friend bool operator==(const PExpr&, const PExpr&) = default;

  Variant v;
};

// A sort key.
struct PKey {
  PExpr expr;
  bool desc = false;
  friend bool operator==(const PKey&, const PKey&) = default;
};

// One aggregate. `arg` is absent only for COUNT(*); `func` is carried unchanged from the
// query (a group concatenation keeps its separator).
struct PAgg {
  std::optional<PExpr> arg;
  qn_ir::agg::AggFunc func;
  qn_ir::var::Var var;
  bool distinct = false;
  friend bool operator==(const PAgg&, const PAgg&) = default;
};

struct Node {
  // Matches no row. `vars` are the scope variables of the operator it stands for, in scope
  // order, so the operators above still see the same columns.
  struct Empty {
    std::vector<qn_ir::var::Var> vars;
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  // One pattern over stored statements. `iso` is the relationship-pattern number (read only
  // under `distinct_rels`); `eid` binds the statement; `dedup` keeps only the lowest statement
  // identifier per subject, predicate and object under the view. `class_test` marks a
  // membership test in a class (`rdf:type` with a constant object), which usually holds for
  // many subjects.
  struct Triple {
    ResolvedView view;
    PTerm s;
    PTerm p;
    PTerm o;
    std::optional<std::uint32_t> iso;
    std::optional<qn_ir::var::Var> eid;
    bool dedup = false;
    bool class_test = false;
    friend bool operator==(const Triple&, const Triple&) = default;
  };
  // A pattern over a column of the statement row itself. `s` is a statement identifier or a
  // variable; a constant object has already become the raw value of the column it is
  // compared with.
  struct VirtualPattern {
    ResolvedView view;
    PTerm s;
    std::variant<qn_ir::var::Var, std::int64_t> o;
    virtual_pred::VirtualPred pred;
    friend bool operator==(const VirtualPattern&, const VirtualPattern&) = default;
  };
  // A current-state pattern with a constant predicate that also reads the `volatile` table.
  struct Volatile {
    PTerm s;
    PTerm o;
    ObjectId p;
    friend bool operator==(const Volatile&, const Volatile&) = default;
  };
  // One oriented path pattern. `start` is where the search starts and `end` the other
  // endpoint (swapped from the pattern's own when reversed); `path` is the canonical text of
  // the expression walked (the inverse one when reversed); `dir` is 3 forward, 4 reversed.
  struct Path {
    std::string path;
    std::string view_text;
    std::optional<std::uint32_t> max_hops;
    std::string mode;  // "REACH", "TRAIL", "ANY_SHORTEST" or "ALL_SHORTEST"
    PTerm start;
    PTerm end;
    std::optional<qn_ir::var::Var> path_var;
    std::uint8_t dir = kForward;
    // The canonical text of the expression walked the other way, so that the generator can
    // start the search from the other endpoint when only that one is bound where the path is
    // compiled; empty when unknown.
    std::string inverse;
    friend bool operator==(const Path&, const Path&) = default;
  };
  struct Values {
    PValues values;
    friend bool operator==(const Values&, const Values&) = default;
  };
  // One row per element of the list value, the element bound to `var`.
  struct Unnest {
    Box<Node> input;
    PExpr list;
    qn_ir::var::Var var;
    friend bool operator==(const Unnest&, const Unnest&) = default;
  };
  // Natural join of the members, in member order. `vars` is the query's own list of
  // variables compared with unbound values admitted. No members: one row, no columns.
  struct Join {
    std::vector<Node> members;
    std::vector<qn_ir::var::Var> vars;
    friend bool operator==(const Join&, const Join&) = default;
  };
  struct LeftJoin {
    Box<Node> left;
    Box<Node> right;
    std::optional<PExpr> cond;
    friend bool operator==(const LeftJoin&, const LeftJoin&) = default;
  };
  struct Filter {
    Box<Node> input;
    PExpr cond;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  // Bag union; always at least two branches.
  struct Union {
    std::vector<Node> branches;
    friend bool operator==(const Union&, const Union&) = default;
  };
  struct Extend {
    Box<Node> input;
    qn_ir::var::Var var;
    PExpr expr;
    friend bool operator==(const Extend&, const Extend&) = default;
  };
  struct Aggregate {
    Box<Node> input;
    std::vector<qn_ir::var::Var> group;
    std::vector<PAgg> aggs;
    friend bool operator==(const Aggregate&, const Aggregate&) = default;
  };
  struct Project {
    Box<Node> input;
    std::vector<qn_ir::var::Var> vars;
    bool distinct = false;
    friend bool operator==(const Project&, const Project&) = default;
  };
  // Ordering, offset and limit.
  struct Slice {
    Box<Node> input;
    std::vector<PKey> keys;
    std::optional<std::uint64_t> skip;
    std::optional<std::uint64_t> limit;
    friend bool operator==(const Slice&, const Slice&) = default;
  };
  // Binds the 1-based row number within each partition, ordered by the keys.
  struct RowNumber {
    Box<Node> input;
    std::vector<qn_ir::var::Var> partition;
    std::vector<PKey> keys;
    qn_ir::var::Var var;
    friend bool operator==(const RowNumber&, const RowNumber&) = default;
  };
  // The input with one unbound (NULL) column per listed variable: where a branch that could
  // have bound them was dropped as empty.
  struct Pad {
    Box<Node> input;
    std::vector<qn_ir::var::Var> vars;
    friend bool operator==(const Pad&, const Pad&) = default;
  };

  static constexpr std::uint8_t kForward = 3;
  static constexpr std::uint8_t kReversed = 4;

  using Variant = std::variant<Empty, Triple, VirtualPattern, Volatile, Path, Values, Unnest,
                               Join, LeftJoin, Filter, Union, Extend, Aggregate, Project, Slice,
                               RowNumber, Pad>;

  template <class V>
    requires qn_ir::kIsAlternative<std::remove_cvref_t<V>, Variant>
  Node(V&& v) : v(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  template <class V>
  const V* as() const { return std::get_if<V>(&v); }
  template <class V>
  V* as() { return std::get_if<V>(&v); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(v); }

  friend bool operator==(const Node&, const Node&) = default;

  Variant v;
};

}  // namespace qn_exec::plan
