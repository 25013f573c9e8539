// The call point of the built-in scalar functions. The function library plugs in here; until
// it does, every scalar function is refused by name at its call.

#include "qn-cypher/exec/mod.h"
#include "qn-cypher/funcs.h"

namespace qn_cypher::exec {

Result<Val> Exec::call(std::string_view name, std::vector<Val> /*args*/, span::Span span) {
  return std::unexpected(CypherError::unsupported("function " + funcs::lower_ascii(name) + "()", span));
}

}  // namespace qn_cypher::exec
