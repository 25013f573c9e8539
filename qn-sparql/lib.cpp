/*
 * Turns request text into a plan. The text is parsed once; a query is lowered directly, while an
 * update is first checked against the refused operations and then planned.
 */
#include "qn-sparql/lib.h"

#include <array>

#include "qn-sparql/error.h"
#include "qn-sparql/parse.h"

namespace qn_sparql {

namespace {

constexpr std::array<std::string_view, 4> kRefusedOperations = {"ADD", "LOAD", "MOVE", "COPY"};

}  // namespace

qn_core::Result<SparqlPlan> prepare(std::string_view text, const env::Env& env) {
  QN_TRY_ASSIGN(auto parsed, parse::parse(text, env.prefix_env()));
  if (auto* query = std::get_if<syntax::Box<syntax::Query>>(&parsed)) {
    const auto [add, mul] = parse::assoc_hints(text);
    QN_TRY_ASSIGN(lower::QueryPlan plan, lower::lower_query_with(**query, env, add, mul));
    return SparqlPlan{SparqlPlan::Query(std::move(plan))};
  }
  // Keywords are scanned from the raw text before any planning, so the first refused operation
  // fails the whole request.
  for (const auto& kw : parse::operation_keywords(text))
    for (auto refused : kRefusedOperations)
      if (kw == refused) return std::unexpected(error::unsupported(kw));
  const auto [add, mul] = parse::assoc_hints(text);
  QN_TRY_ASSIGN(update::UpdatePlan plan, update::plan_update(std::get<syntax::Update>(parsed), env, add, mul));
  return SparqlPlan{std::move(plan)};
}

}  // namespace qn_sparql
