/*
 * Maps each built-in function code to its message name and argument bounds through one table
 * indexed by the enum value, builds EXISTS and NOT EXISTS nodes, and collects the variables an
 * expression reads. vars visits the node variant and recurses into child expressions depth first.
 * push_var keeps each variable once, so the output is in order of first use. Const, Param and
 * Exists add nothing, and a Lookup adds only what its subject reads.
 */
#include "qn-ir/expr.h"

#include <algorithm>
#include <array>

namespace qn_ir::expr {

namespace {

// One table row: the name messages use and the [min, max] argument counts, where a max below zero
// means no upper bound.
struct FuncInfo {
  std::string_view name;
  Arity arity;
};

// Indexed by the Func value cast to size_t, so the rows must follow the enum's order; moving one
// row shifts the name and arity of every function after it.
constexpr std::array<FuncInfo, kFuncCount> kFuncs = {{
    {"STR", {1, 1}},          {"LANG", {1, 1}},         {"DATATYPE", {1, 1}},
    {"isIRI", {1, 1}},        {"isLiteral", {1, 1}},    {"isNumeric", {1, 1}},
    {"STRLEN", {1, 1}},       {"UCASE", {1, 1}},        {"LCASE", {1, 1}},
    {"CONTAINS", {2, 2}},     {"STRSTARTS", {2, 2}},    {"STRENDS", {2, 2}},
    {"REGEX", {2, 3}},        {"isBlank", {1, 1}},      {"LANGMATCHES", {2, 2}},
    {"IRI", {1, 2}},          {"STRDT", {2, 2}},        {"STRLANG", {2, 2}},
    {"SUBSTR", {2, 3}},       {"STRBEFORE", {2, 2}},    {"STRAFTER", {2, 2}},
    {"CONCAT", {0, -1}},      {"ENCODE_FOR_URI", {1, 1}}, {"REPLACE", {3, 4}},
    {"ABS", {1, 1}},          {"CEIL", {1, 1}},         {"FLOOR", {1, 1}},
    {"ROUND", {1, 1}},        {"YEAR", {1, 1}},         {"MONTH", {1, 1}},
    {"DAY", {1, 1}},          {"HOURS", {1, 1}},        {"MINUTES", {1, 1}},
    {"SECONDS", {1, 1}},      {"TIMEZONE", {1, 1}},     {"TZ", {1, 1}},
    {"xsd:string", {1, 1}},   {"xsd:integer", {1, 1}},  {"xsd:decimal", {1, 1}},
    {"xsd:double", {1, 1}},   {"xsd:boolean", {1, 1}},  {"xsd:date", {1, 1}},
    {"xsd:dateTime", {1, 1}}, {"isEntity", {1, 1}},
    {"isNode", {1, 1}},
}};

// A linear search keeps first-use order and drops repeats, so a variable already in out, even from
// an earlier call, is not added again.
void push_var(std::vector<var::Var>& out, const var::Var& v) {
  if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(v);
}

}  // namespace

// No range check is made: f must be a declared Func.
std::string_view func_name(Func f) { return kFuncs[static_cast<std::size_t>(f)].name; }
Arity func_arity(Func f) { return kFuncs[static_cast<std::size_t>(f)].arity; }

// substitute keeps its default of false, so only the variables the sub-operator binds are matched
// against the current row.
Expr Expr::exists(op::Op op) { return Exists{std::move(op), false}; }
Expr Expr::not_exists(op::Op op) { return Exists{std::move(op), true}; }

void Expr::vars(std::vector<var::Var>& out) const {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        // Bound reads its variable as well, so BOUND(?x) lists ?x.
        if constexpr (std::is_same_v<T, Var> || std::is_same_v<T, Bound>) {
          push_var(out, n.var);
        } else if constexpr (std::is_same_v<T, Cmp> || std::is_same_v<T, SameTerm> ||
                             std::is_same_v<T, Arith>) {
          n.lhs->vars(out);
          n.rhs->vars(out);
        } else if constexpr (std::is_same_v<T, Not> || std::is_same_v<T, Neg>) {
          n.operand->vars(out);
        } else if constexpr (std::is_same_v<T, In>) {
          // The needle is walked before the list items, which keeps left-to-right order of first
          // use.
          n.needle->vars(out);
          for (const auto& e : n.list) e.vars(out);
        } else if constexpr (std::is_same_v<T, If>) {
          n.cond->vars(out);
          n.then->vars(out);
          n.otherwise->vars(out);
        } else if constexpr (std::is_same_v<T, And> || std::is_same_v<T, Or> ||
                             std::is_same_v<T, Coalesce> || std::is_same_v<T, List>) {
          for (const auto& e : n.items) e.vars(out);
        } else if constexpr (std::is_same_v<T, Call>) {
          for (const auto& e : n.args) e.vars(out);
        } else if constexpr (std::is_same_v<T, Lookup>) {
          // Only the subject is walked: the predicate is a TermOrVar rather than an Expr, and the
          // view holds no expression.
          n.subject->vars(out);
        }
        // Const, Param and Exists read no variable of the current row.
      },
      node);
}

}  // namespace qn_ir::expr
