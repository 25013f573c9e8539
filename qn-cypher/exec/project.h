#pragma once

#include "qn-cypher/ast.h"

namespace qn_cypher::exec::project {

// Whether the expression holds an aggregate call (`count(*)` included). `EXISTS` bodies are
// not searched; comprehensions, quantifiers and reduce are. Walks with its own stack, so any
// tree is safe however deep.
bool contains_agg(const ast::Expr& expr);

}  // namespace qn_cypher::exec::project
