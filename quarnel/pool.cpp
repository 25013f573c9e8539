/*
 * Takes and returns reader connections on the pool's stack under its mutex, handing them between
 * threads.
 */
#include "quarnel/pool.h"

namespace quarnel::pool {

ReaderPool::ReaderPool(std::vector<std::unique_ptr<qn_core::Executor>> readers)
    : stack_(std::move(readers)), count_(stack_.size()) {}

ReaderPool::Lease::Lease(ReaderPool& p) : pool(p) {
  std::unique_lock lock(pool.mu_);
  // Blocks until some lease returns a connection; notify_one in the destructor wakes one waiter.
  pool.returned_.wait(lock, [&] { return !pool.stack_.empty(); });
  exec = std::move(pool.stack_.back());
  pool.stack_.pop_back();
}

ReaderPool::Lease::~Lease() {
  if (in_tx) (void)exec->rollback();
  {
    std::lock_guard lock(pool.mu_);
    pool.stack_.push_back(std::move(exec));
  }
  pool.returned_.notify_one();
}

}  // namespace quarnel::pool
