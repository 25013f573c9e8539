#pragma once

// Structural questions about path expressions.

#include "qn-ir/path.h"

namespace qn_exec::path::ast {

// Whether the expression matches the empty path: a Seq when every element does (so the empty
// Seq does), an Alt when some element does (so the empty Alt does not), a Repeat when its
// minimum is 0 or its operand does.
bool nullable(const qn_ir::PathExpr& e);

}  // namespace qn_exec::path::ast
