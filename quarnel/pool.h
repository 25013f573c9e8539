#pragma once

// The pool of read-only connections through which committed reads run beside the writer.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "qn-core/exec.h"
#include "qn-core/fn_ref.h"

namespace quarnel::pool {

// A stack of reader connections: a read takes the most recently returned one (its caches are
// warmest), runs in a deferred read transaction of its own, and always gives the connection
// back, rolled back when anything failed. The mutex is held only to take or return a
// connection, never while a read runs. Shared by every thread of the handle.
class ReaderPool {
 public:
  // `readers` in the order opened: the last one ends on top. Requires: not empty.
  explicit ReaderPool(std::vector<std::unique_ptr<qn_core::Executor>> readers);
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Runs `body` on a borrowed connection inside BEGIN DEFERRED ... COMMIT; a failed body is
  // rolled back and its error returned. Waits while every connection is borrowed.
  template <class T, class F>
  [[nodiscard]] qn_core::Result<T> read(F&& body) {
    Lease lease(*this);
    qn_core::Executor& exec = *lease.exec;
    if (auto begun = exec.begin_read(); !begun) return std::unexpected(std::move(begun).error());
    lease.in_tx = true;
    qn_core::Result<T> out = body(exec);
    if (!out) return out;  // the lease rolls back
    if (auto done = exec.commit(); !done) return std::unexpected(std::move(done).error());
    lease.in_tx = false;
    return out;
  }

  std::size_t count() const { return count_; }

 private:
  // Returns its connection to the stack on every path out of a read, exceptions included,
  // rolled back when its read transaction did not commit.
  struct Lease {
    explicit Lease(ReaderPool& p);
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ReaderPool& pool;
    std::unique_ptr<qn_core::Executor> exec;
    bool in_tx = false;
  };

  std::mutex mu_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<qn_core::Executor>> stack_;
  const std::size_t count_;
};

}  // namespace quarnel::pool
