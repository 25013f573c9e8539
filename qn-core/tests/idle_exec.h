#pragma once

// The transaction half of an executor for fakes that only care about statements or
// registrations: every transaction operation succeeds and does nothing.

#include <string_view>

#include "qn-core/exec.h"

namespace qn_core::testing {

class IdleTransactions : public Executor {
 public:
  Result<void> begin_immediate() override { return {}; }
  Result<void> begin_read() override { return {}; }
  Result<void> commit() override { return {}; }
  Result<void> rollback() override { return {}; }
  Result<void> savepoint(std::string_view) override { return {}; }
  Result<void> rollback_to(std::string_view) override { return {}; }
  Result<void> release(std::string_view) override { return {}; }
};

}  // namespace qn_core::testing
