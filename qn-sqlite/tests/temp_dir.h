#pragma once

#include "qn-core/tests/temp_dir.h"

namespace qn_sqlite::testing {

using qn_core::testing::TempDir;

}  // namespace qn_sqlite::testing
