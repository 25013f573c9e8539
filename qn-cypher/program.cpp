#include "qn-cypher/program.h"

#include <utility>

#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/sema/check.h"

namespace qn_cypher::program {

error::Result<CypherProgram> compile_with_names(std::string_view text, std::set<std::string, std::less<>> param_names,
                                                const CompileCtx& ctx) {
  QN_TRY_ASSIGN(auto query, parse::adapter::parse_range(text, 0, text.size()));
  const sema::check::CheckCtx check_ctx{.params = std::move(param_names), .writable = ctx.writable};
  QN_TRY(sema::check::check(query, check_ctx));
  return CypherProgram{ctx, std::move(query)};
}

}  // namespace qn_cypher::program
