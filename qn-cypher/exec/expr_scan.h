#pragma once

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/ast.h"

namespace qn_cypher::exec::expr_scan {

// Whether the expression holds an aggregate call (`count(*)` included). `EXISTS` bodies are
// not searched; comprehensions, quantifiers and reduce are. Walks with its own stack, so any
// tree is safe however deep.
bool contains_agg(const ast::Expr& expr);
// Whether evaluating the expression may read the variable `name`: it names it, or holds an
// `EXISTS` body, which may read any. Walks with its own stack.
bool may_read(const ast::Expr& expr, std::string_view name);
// Calls `visit` on the expression and every expression below it, `EXISTS` bodies left out.
// Walks with its own stack.
void each_node(const ast::Expr& expr, const std::function<void(const ast::Expr&)>& visit);

// Whether the rows of a MATCH of `parts` filtered by `where` are read only as a set and never
// through the variable-length relationships or the paths over them, so that rows differing only
// in those, and repeats of a row, change no answer. `rest` are the clauses that read the rows;
// none means only whether a row exists is read (a pattern predicate). The clauses must map each
// row on its own (MATCH, OPTIONAL MATCH, UNWIND) up to a projection that keeps one row per
// distinct value of what it reads (DISTINCT, or grouping whose aggregates ignore repeats:
// count(DISTINCT ...), min, max), without `*`, SKIP or LIMIT. Conservative: any other form
// answers false.
bool ends_suffice(const std::vector<ast::PatternPart>& parts, const ast::Expr* where,
                  const std::span<const ast::Clause>* rest);

// How the WHERE of a MATCH and the clauses after it use the names the MATCH binds.
struct Use {
  // As `ends_suffice`.
  bool endpoints_only = false;
  // Every name an expression may read; `all` when any name may be read (an `EXISTS`, `*`, a
  // clause not looked into).
  std::set<std::string, std::less<>> values;
  // The names read other than as the whole argument of `count()`: only their properties may
  // be read.
  std::set<std::string, std::less<>> props;
  // The names of `props` read other than as `name.key`.
  std::set<std::string, std::less<>> whole;
  bool all = true;
  // The rows are read only as a set of the values of `values`: rows that differ only in the
  // other names of the pattern, and repeats of a row, change no answer.
  bool set_only = false;
  // The rows reach nothing but a projection whose one item is `count(DISTINCT name)` of a node
  // or fixed-length relationship of the pattern: no WHERE reads them, nor ORDER BY, SKIP or
  // LIMIT.
  std::optional<std::string> count_of;

  bool may_read_props(std::string_view name) const { return all || props.contains(name); }
  // Whether the name's properties may be read otherwise than by keys written out.
  bool may_read_any_prop(std::string_view name) const { return all || whole.contains(name); }
  bool reads(std::string_view name) const { return all || values.contains(name); }
};

// The use of the rows of a MATCH of `parts` filtered by `where`; `rest` as for `ends_suffice`.
Use use_of(const std::vector<ast::PatternPart>& parts, const ast::Expr* where,
           const std::span<const ast::Clause>* rest);

}  // namespace qn_cypher::exec::expr_scan
