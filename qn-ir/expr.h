#pragma once

// Expressions of the intermediate representation: filters, bindings, aggregate arguments,
// sort keys and join conditions. An expression may hold an operator (EXISTS), so this header
// and op.h include each other; either may be included first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qn-core/value.h"
#include "qn-ir/box.h"
#include "qn-ir/term.h"
#include "qn-ir/var.h"
#include "qn-ir/view.h"

namespace qn_ir::op {
struct Op;
}  // namespace qn_ir::op

namespace qn_ir::expr {

enum class CmpOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// The operator that compares the same with its sides swapped.
constexpr CmpOp mirror(CmpOp op) {
  switch (op) {
    case CmpOp::Lt: return CmpOp::Gt;
    case CmpOp::Le: return CmpOp::Ge;
    case CmpOp::Gt: return CmpOp::Lt;
    case CmpOp::Ge: return CmpOp::Le;
    default: return op;
  }
}
// Division is always done in floating point.
enum class ArithOp : std::uint8_t { Add, Sub, Mul, Div };

// The built-in functions of Expr::Call; the numbering is the function code.
enum class Func : std::uint8_t {
  Str, Lang, Datatype, IsIri, IsLiteral, IsNumeric, Strlen, Ucase, Lcase, Contains, StrStarts,
  StrEnds, Regex, IsBlank, LangMatches, Iri, StrDt, StrLang, Substr, StrBefore, StrAfter, Concat,
  EncodeForUri, Replace, Abs, Ceil, Floor, Round, Year, Month, Day, Hours, Minutes, Seconds,
  Timezone, Tz, XsdString, XsdInteger, XsdDecimal, XsdDouble, XsdBoolean, XsdDate, XsdDateTime,
  // An IRI, node or blank node: what a graph node may be (not a statement, transaction or literal).
  IsEntity,
};
inline constexpr int kFuncCount = 44;

// The name messages use: "STR", "isIRI", ..., "xsd:dateTime".
std::string_view func_name(Func f);
// The argument counts the SQL generator accepts: [min, max]; CONCAT has no bound (max < 0).
struct Arity {
  int min;
  int max;
};
Arity func_arity(Func f);

struct Expr;

// The value of a predicate for a subject: the object of the visible statement with the lowest
// statement identifier; with `all`, every distinct object (none, the single one, or a JSON
// array of them in order of their lowest statement identifier). With `volatile_` under Now
// without valid time, the subject's volatile entry serves when no statement gives a value.
struct Lookup {
  view::View view;
  TermOrVar predicate;  // a constant, an Id or a parameter; never a variable in a valid query
  Box<Expr> subject;
  bool all = false;
  bool volatile_ = false;
  friend bool operator==(const Lookup&, const Lookup&) = default;
};

struct Expr {
  struct Var {
    var::Var var;
    friend bool operator==(const Var&, const Var&) = default;
  };
  struct Const {
    qn_core::Value value;
    friend bool operator==(const Const&, const Const&) = default;
  };
  struct Param {
    std::string name;
    friend bool operator==(const Param&, const Param&) = default;
  };
  struct Cmp {
    CmpOp op;
    Box<Expr> lhs;
    Box<Expr> rhs;
    friend bool operator==(const Cmp&, const Cmp&) = default;
  };
  // Term identity: the same stored term.
  struct SameTerm {
    Box<Expr> lhs;
    Box<Expr> rhs;
    friend bool operator==(const SameTerm&, const SameTerm&) = default;
  };
  struct And {
    std::vector<Expr> items;
    friend bool operator==(const And&, const And&) = default;
  };
  struct Or {
    std::vector<Expr> items;
    friend bool operator==(const Or&, const Or&) = default;
  };
  struct Not {
    Box<Expr> operand;
    friend bool operator==(const Not&, const Not&) = default;
  };
  struct Bound {
    var::Var var;
    friend bool operator==(const Bound&, const Bound&) = default;
  };
  struct In {
    Box<Expr> needle;
    std::vector<Expr> list;
    bool negated = false;
    // The needle is one of the items by term identity (SameTerm) rather than by value: a long
    // list of constants is one set lookup where an OR of identities is one test per item.
    bool same_term = false;
    friend bool operator==(const In&, const In&) = default;
  };
  struct Arith {
    ArithOp op;
    Box<Expr> lhs;
    Box<Expr> rhs;
    friend bool operator==(const Arith&, const Arith&) = default;
  };
  struct Neg {
    Box<Expr> operand;
    friend bool operator==(const Neg&, const Neg&) = default;
  };
  // The first argument that has a value.
  struct Coalesce {
    std::vector<Expr> items;
    friend bool operator==(const Coalesce&, const Coalesce&) = default;
  };
  // `then` when cond is true, `otherwise` when false, no value when cond has none.
  struct If {
    Box<Expr> cond;
    Box<Expr> then;
    Box<Expr> otherwise;
    friend bool operator==(const If&, const If&) = default;
  };
  struct Call {
    Func func;
    std::vector<Expr> args;
    friend bool operator==(const Call&, const Call&) = default;
  };
  // Whether the sub-operator has a row compatible with the current row on their shared
  // variables. With `substitute`, the current row's values stand for its variables wherever
  // the sub-operator mentions them (in filters, binds and nested groups too), as SPARQL's
  // EXISTS reads them; without it only the variables the sub-operator binds are matched.
  struct Exists {
    Box<op::Op> op;
    bool negated = false;
    bool substitute = false;
    friend bool operator==(const Exists&, const Exists&) = default;
  };
  // A list of values (as a JSON array); the planner turns a list of constants into rows.
  struct List {
    std::vector<Expr> items;
    friend bool operator==(const List&, const List&) = default;
  };

  // The variant order is part of the interface.
  using Variant = std::variant<Var, Const, Param, Cmp, SameTerm, And, Or, Not, Bound, In, Arith,
                               Neg, Coalesce, If, Call, Exists, Lookup, List>;
  Variant node;

  template <class V>
    requires kIsAlternative<std::remove_cvref_t<V>, Variant>
  Expr(V&& v) : node(std::forward<V>(v)) {}  // NOLINT: implicit from any variant

  // Builders: each builds exactly the node named; nothing is folded or simplified.
  static Expr var(std::string_view name) { return Var{var::Var(name)}; }
  static Expr constant(qn_core::Value v) { return Const{std::move(v)}; }
  static Expr param(std::string_view name) { return Param{std::string(name)}; }
  static Expr cmp(CmpOp op, Expr lhs, Expr rhs) { return Cmp{op, std::move(lhs), std::move(rhs)}; }
  static Expr eq(Expr lhs, Expr rhs) { return cmp(CmpOp::Eq, std::move(lhs), std::move(rhs)); }
  static Expr ne(Expr lhs, Expr rhs) { return cmp(CmpOp::Ne, std::move(lhs), std::move(rhs)); }
  // Not of the expression, also when it is itself a negation.
  static Expr not_(Expr e) { return Not{std::move(e)}; }
  static Expr exists(op::Op op);
  static Expr not_exists(op::Op op);

  template <class V>
  const V* as() const { return std::get_if<V>(&node); }
  template <class V>
  bool is() const { return std::holds_alternative<V>(node); }

  // Appends the variables the expression reads, depth first, each once: a variable already in
  // `out` is not appended again. Variables inside an EXISTS are not collected; of a Lookup only
  // the subject is read.
  void vars(std::vector<var::Var>& out) const;

  friend bool operator==(const Expr&, const Expr&) = default;
};

}  // namespace qn_ir::expr

namespace qn_ir {
using expr::Expr;
}  // namespace qn_ir

// Aggregates and sort keys live here, not in agg.h, so that every include order of expr.h,
// agg.h and op.h sees them complete before an operator needs them.
namespace qn_ir::agg {

// Count and Collect always yield a value; the others yield none for an empty group.
struct AggFunc {
  // The order is the function code.
  enum class Kind : std::uint8_t { Count, Sum, Avg, Min, Max, Sample, GroupConcat, Collect };
  Kind kind = Kind::Count;
  std::string separator;  // GroupConcat only

  static AggFunc count() { return {Kind::Count, {}}; }
  static AggFunc sum() { return {Kind::Sum, {}}; }
  static AggFunc avg() { return {Kind::Avg, {}}; }
  static AggFunc min() { return {Kind::Min, {}}; }
  static AggFunc max() { return {Kind::Max, {}}; }
  static AggFunc sample() { return {Kind::Sample, {}}; }
  static AggFunc group_concat(std::string_view separator) {
    return {Kind::GroupConcat, std::string(separator)};
  }
  static AggFunc collect() { return {Kind::Collect, {}}; }

  // "count", "sum", "avg", "min", "max", "sample", "group_concat", "collect".
  std::string_view name() const;

  friend bool operator==(const AggFunc&, const AggFunc&) = default;
};

struct Agg {
  std::optional<Expr> arg;  // absent only for the count of all rows
  AggFunc func;
  Var var;                  // the output variable
  bool distinct = false;

  // COUNT(*) into `name`.
  static Agg count_star(std::string_view name);
  static Agg make(std::string_view name, AggFunc func, Expr arg);

  friend bool operator==(const Agg&, const Agg&) = default;
};

struct Key {
  Expr expr;
  bool descending = false;
  friend bool operator==(const Key&, const Key&) = default;
};

}  // namespace qn_ir::agg

namespace qn_ir {
using agg::Agg;
using agg::AggFunc;
}  // namespace qn_ir

// Completes op::Op for users that included only this header.
#include "qn-ir/op.h"
