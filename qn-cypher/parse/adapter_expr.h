#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/syntax/tree.h"

namespace qn_cypher::parse::adapter_expr {

// Converts one parsed expression, refusing what the engine does not evaluate and normalising
// chained comparisons, a minus before an integer literal, parentheses and `count(*)`.
[[nodiscard]] error::Result<ast::Expr> convert_expr(adapter::Ctx& ctx, const syntax::Expr& e);
[[nodiscard]] error::Result<ast::Box<ast::Expr>> boxed(adapter::Ctx& ctx, const syntax::Expr& e);

// The value of an integer literal's text in its radix class, negated when asked; fails with
// "invalid integer literal" or "integer literal is too large" at `span`.
[[nodiscard]] error::Result<std::int64_t> int_lit(std::string_view text, syntax::IntRadix radix,
                                                  bool negate, span::Span span);

// The value of a float literal's text; fails with "invalid float" or "floating point overflow".
[[nodiscard]] error::Result<double> float_lit(std::string_view text, span::Span span);

// The labels a label test requires (all of them); refuses every form but names and `:A:B`.
[[nodiscard]] error::Result<std::vector<ast::Name>> label_names(adapter::Ctx& ctx, const syntax::LabelExpr& e);

}  // namespace qn_cypher::parse::adapter_expr
