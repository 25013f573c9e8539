// The call point of the built-in scalar functions.

#include "qn-cypher/exec/funcs.h"
#include "qn-cypher/exec/mod.h"

namespace qn_cypher::exec {

Result<Val> Exec::call(std::string_view name, std::vector<Val> args, span::Span span) {
  return funcs::call(*this, name, std::move(args), span);
}

}  // namespace qn_cypher::exec
