/*
 * Checks that the connection offers application-defined functions and virtual tables. It then
 * registers the runtime's scalar functions, its aggregates and each operator's table function,
 * stopping at the first error.
 */
#include "qn-exec/host.h"

#include "qn-exec/udf.h"

namespace qn_exec::host {

using qn_core::fail;
using qn_core::error::MissingCapability;

qn_core::Result<void> check_capabilities(const qn_core::exec::Capabilities& caps) {
  if (!caps.functions) return fail(MissingCapability{"functions"});
  if (!caps.vtab) return fail(MissingCapability{"vtab"});
  return {};
}

qn_core::Result<void> install(qn_core::Executor& exec, const native::OperatorRegistry& registry) {
  QN_TRY(check_capabilities(exec.capabilities()));
  qn_core::exec::HostRegistry* host = exec.registry();
  // The capability flags can pass while no registry is offered; that case fails as a missing
  // functions capability.
  if (!host) return fail(MissingCapability{"functions"});
  for (auto& f : udf::scalar_functions()) QN_TRY(host->register_scalar(std::move(f)));
  for (auto& f : udf::aggregate_functions()) QN_TRY(host->register_aggregate(std::move(f)));
  for (const auto& op : registry.operators()) QN_TRY(op->register_table(*host));
  return {};
}

}  // namespace qn_exec::host
