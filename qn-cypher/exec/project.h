#pragma once

#include <string_view>

#include "qn-cypher/ast.h"

namespace qn_cypher::exec::project {

// Whether the expression holds an aggregate call (`count(*)` included). `EXISTS` bodies are
// not searched; comprehensions, quantifiers and reduce are. Walks with its own stack, so any
// tree is safe however deep.
bool contains_agg(const ast::Expr& expr);
// Whether evaluating the expression may read the variable `name`: it names it, or holds an
// `EXISTS` body, which may read any. Walks with its own stack.
bool may_read(const ast::Expr& expr, std::string_view name);

}  // namespace qn_cypher::exec::project
