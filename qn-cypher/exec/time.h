#pragma once

// The time view of a query part that starts with `USE` time selectors: `AS OF` a transaction
// number or an instant, `HISTORY`, and `VALID AT` an instant. Each part of a selection that is
// absent keeps the enclosing view's part. Nothing here touches storage: a view only describes
// what the reads of the part will select.

#include "qn-cypher/ast.h"
#include "qn-cypher/error.h"
#include "qn-cypher/value.h"
#include "qn-ir/view.h"

namespace qn_cypher::exec::time {

using error::Result;
using value::Val;

// The value of one selector argument: the transaction number, a copy of the named parameter
// (of any kind, null included), or the datetime or date of a quoted text. Fails with
// "missing parameter $<name>", "invalid datetime '<text>'" or "invalid date '<text>'".
[[nodiscard]] Result<Val> arg_value(const value::ValMap& params, const ast::TimeArg& arg);

// The view of a part with selection `sel` inside a part running under `base`. A transaction
// number below 0 selects transaction 0, before every transaction; a date selects midnight UTC.
// Fails with the errors of `arg_value`, the refusal `ast::time_arg_refused` words for a value
// of another kind and, for a date whose midnight lies beyond
// 64-bit milliseconds, "VALID AT date is out of range"; the transaction-time part is
// resolved, and fails, first.
[[nodiscard]] Result<qn_ir::view::View> resolve(const qn_ir::view::View& base, const value::ValMap& params,
                                                const ast::TimeSel& sel);

}  // namespace qn_cypher::exec::time
