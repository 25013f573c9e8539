#include "qn-cypher/program.h"

#include <cstdint>
#include <utility>

#include "qn-cypher/parse/adapter.h"
#include "qn-cypher/sema/check.h"

namespace qn_cypher::program {
namespace {

// Appends the length of `s` at full width, then `s`, so that keys read back unambiguously.
void put_text(std::string& out, std::string_view s) {
  const std::uint64_t n = s.size();
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(n >> (8 * i)));
  out.append(s);
}

// Everything a compile depends on: the writable flag, the parameter names, the text.
std::string key_of(std::string_view text, const value::CypherMap& params, const CompileCtx& ctx) {
  std::string key;
  key.reserve(text.size() + 32);
  key.push_back(ctx.writable ? 'w' : 'r');
  put_text(key, std::to_string(params.size()));
  for (const auto& entry : params) put_text(key, entry.first);
  key.append(text);
  return key;
}

}  // namespace

error::Result<CypherProgram> compile(std::string_view text, const value::CypherMap& params, const CompileCtx& ctx) {
  QN_TRY_ASSIGN(auto query, parse::adapter::parse_range(text, 0, text.size()));
  sema::check::CheckCtx check_ctx{.writable = ctx.writable};
  for (const auto& entry : params) check_ctx.params.insert(check_ctx.params.end(), entry.first);
  QN_TRY(sema::check::check(query, check_ctx));
  return CypherProgram{ctx, std::make_shared<const ast::Query>(std::move(query))};
}

error::Result<CypherProgram> StatementCache::compile(std::string_view text, const value::CypherMap& params,
                                                     const CompileCtx& ctx) {
  std::string key = key_of(text, params, ctx);
  {
    std::lock_guard lock(mu_);
    if (const auto* hit = trees_.get(key)) return CypherProgram{ctx, *hit};
  }
  // Compiled outside the lock: two threads may both compile a new text, with one result.
  QN_TRY_ASSIGN(CypherProgram program, program::compile(text, params, ctx));
  std::lock_guard lock(mu_);
  trees_.put(std::move(key), program.query);
  return program;
}

}  // namespace qn_cypher::program
