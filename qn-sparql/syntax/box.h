#pragma once

#include "qn-core/box.h"

namespace qn_sparql::syntax {

// Lets the recursive algebra types (patterns inside expressions inside patterns) be plain
// copyable values.
using qn_core::Box;

}  // namespace qn_sparql::syntax
