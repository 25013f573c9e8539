#pragma once

// Reuse of planned queries. Planning reads the term dictionary and the store's flags, so a
// plan holds only for the content it was made from: plans are kept among the connection's
// content memos (qn_core::exec::ContentMemos), which are dropped as soon as the connection may
// read other content, and nowhere else. Within one content a plan is a function of the bound
// query alone: views and time instants are written in the query, and the engine's settings
// and operators shape no statement.

#include <cstddef>
#include <memory>
#include <string>

#include "qn-core/lru.h"
#include "qn-exec/exec.h"
#include "qn-exec/plan/bind.h"

namespace qn_exec::cache {

// How many plans one connection keeps for one content.
inline constexpr std::size_t kPlanCapacity = 256;

// The whole prepared query (every field of the bound query and the output variables) written
// as bytes: two keys are equal exactly when the queries are the same tree with the same
// values, a floating-point constant compared by its bits (so 0.0 and -0.0 differ, and NaN
// equals itself).
std::string key_of(const exec::Prepared& prepared);

// The same for a query before binding and its parameter values: equal keys bind to equal
// queries.
std::string key_of(const qn_ir::IrQuery& query, const plan::bind::ParamMap& params);

// The plans of one connection for one content, by key_of of the prepared query.
struct PlanMemo {
  qn_core::Lru<std::string, std::shared_ptr<const exec::Planned>> plans{kPlanCapacity};
};

// A query prepared and planned, ready to run.
struct Ready {
  std::shared_ptr<const exec::Prepared> prepared;
  std::shared_ptr<const exec::Planned> planned;
};

// The queries of one connection for one content ready to run, by key_of of the query and its
// parameter values.
struct ReadyMemo {
  qn_core::Lru<std::string, Ready> queries{kPlanCapacity};
};

}  // namespace qn_exec::cache
