#pragma once

// The operators of Cypher over runtime values: three-valued logic, comparison, regular
// expressions, membership, text predicates and arithmetic with its overflow and division
// rules. Pure functions; `Exec::binary` evaluates the operands and applies them.

#include <string_view>

#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/value.h"

namespace qn_cypher::exec {

using value::Tri;
using value::Val;

// "Null", "Boolean", "Integer", ... : the name of a value's kind in messages.
std::string_view kind_name(const Val& v);

// "type mismatch: <op> is not defined for <kind>[ and <kind>]".
CypherError type_err(std::string_view op, const Val& a);
CypherError type_err(std::string_view op, const Val& a, const Val& b);
// "integer overflow".
CypherError ov();
// "string exceeds <n> bytes" or "list exceeds <n> elements", by the kind of `v`.
CypherError too_long(const Val& v);

// A Boolean or Null as a truth value; any other kind is the type mismatch of `op`.
[[nodiscard]] error::Result<Tri> tri(const Val& v, std::string_view op);
Val tri_val(Tri t);

// The arithmetic operators Add .. Pow over two values (string and list concatenation included).
[[nodiscard]] error::Result<Val> arith(ast::BinOp op, const Val& a, const Val& b);
// `a + b` with `a` taken over: a string or list grows in place, so a loop that appends to one
// value costs what it appends, not the value's length each time.
[[nodiscard]] error::Result<Val> add(Val a, const Val& b);
// Every binary operator except the boolean ones, over evaluated operands.
[[nodiscard]] error::Result<Val> apply_binary(ast::BinOp op, const Val& a, const Val& b);
// Or, Xor, And over truth values.
Tri combine_bool(ast::BinOp op, Tri a, Tri b);
// Unary +, - and NOT.
[[nodiscard]] error::Result<Val> unary(ast::UnOp op, const Val& v);

}  // namespace qn_cypher::exec
