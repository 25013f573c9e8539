#include "qn-cypher/program.h"

#include <utility>

#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/sema/check.h"

namespace qn_cypher::program {

error::Result<CypherProgram> compile(std::string_view text, const value::CypherMap& params, const CompileCtx& ctx) {
  QN_TRY_ASSIGN(auto query, parse::adapter::parse_range(text, 0, text.size()));
  sema::check::CheckCtx check_ctx{.writable = ctx.writable};
  for (const auto& entry : params) check_ctx.params.insert(check_ctx.params.end(), entry.first);
  QN_TRY(sema::check::check(query, check_ctx));
  return CypherProgram{ctx, std::move(query)};
}

}  // namespace qn_cypher::program
