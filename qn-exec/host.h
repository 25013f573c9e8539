#pragma once

// Installation of the query runtime on one connection: the SQL functions and aggregates that
// generated SQL calls, then the table-valued function of every native operator. Run once per
// connection, on the thread that opens it, before any query runs there. Registrations stay for
// the connection's life; after a failure those made before it stay too.

#include "qn-core/error.h"
#include "qn-core/exec.h"
#include "qn-exec/native.h"

namespace qn_exec::host {

// MissingCapability "functions" without application-defined functions, else
// MissingCapability "vtab" without virtual tables.
[[nodiscard]] qn_core::Result<void> check_capabilities(const qn_core::exec::Capabilities& caps);

// Checks the executor's capabilities, then registers every scalar function, every aggregate
// and each operator's table function, in this order. MissingCapability "functions" when the
// executor has no registry; the first registration error comes back unchanged.
[[nodiscard]] qn_core::Result<void> install(qn_core::Executor& exec, const native::OperatorRegistry& registry);

}  // namespace qn_exec::host
