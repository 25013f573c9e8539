#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qn-cypher/ast.h"

namespace qn_cypher::exec::project {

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

}  // namespace qn_cypher::exec::project
