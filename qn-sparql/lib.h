#pragma once

// The entry of the SPARQL component: request text and its environment in, a plan out. Pure:
// preparing touches no connection; the facade executes the plan.

#include <string_view>
#include <variant>

#include "qn-core/box.h"
#include "qn-core/error.h"
#include "qn-sparql/env.h"
#include "qn-sparql/lower/lowerer.h"
#include "qn-sparql/update/plan.h"

namespace qn_sparql {

// What `prepare` returns: a lowered query or a planned update.
struct SparqlPlan {
  using Query = qn_core::Box<lower::QueryPlan>;
  using Update = update::UpdatePlan;
  using Variant = std::variant<Query, Update>;
  Variant node;

  const lower::QueryPlan* as_query() const {
    const auto* q = std::get_if<Query>(&node);
    return q ? &q->get() : nullptr;
  }
  const update::UpdatePlan* as_update() const { return std::get_if<Update>(&node); }
};

// Parses `text` (the whole request) under `env` and lowers a query. Errors: Parse for text
// that is neither a query nor an update; Unsupported "ADD", "LOAD", "MOVE" or "COPY" for the
// first such operation of an update request (nothing of the request is planned then);
// whatever the lowering or the update planning refuses.
[[nodiscard]] qn_core::Result<SparqlPlan> prepare(std::string_view text, const env::Env& env);

}  // namespace qn_sparql
