/*
 * Keeps each thread's interrupt state in a thread-local that `Scope` swaps in and restores on
 * exit, and builds the error a stopped call returns.
 */
#include "qn-core/interrupt.h"

namespace qn_core::interrupt {

namespace {
thread_local ThreadState state;
}  // namespace

ThreadState& thread_state() noexcept { return state; }

Scope::Scope(Check check, void* ctx) noexcept : saved_(state) { state = ThreadState{check, ctx, 0, false, 0}; }

Scope::~Scope() { state = saved_; }

Error interrupted() {
  constexpr std::int32_t kSqliteInterrupt = 9;
  return Error(error::Sqlite{"interrupted", kSqliteInterrupt, kSqliteInterrupt});
}

}  // namespace qn_core::interrupt
