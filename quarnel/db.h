#pragma once

// The database handle: the store with its writer connection behind the writer mutex, the
// optional reader pool, the shared query engine, a term reader and the clock. Every entry that
// takes the writer follows one protocol: the re-entrancy guard first, then the writer mutex;
// on the way out the guard is released first, then the mutex.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qn-core/clock.h"
#include "qn-core/engine/store.h"
#include "qn-core/term.h"
#include "qn-cypher/result.h"
#include "qn-exec/engine.h"
#include "qn-exec/native.h"
#include "quarnel/held.h"
#include "quarnel/pool.h"

namespace quarnel::db {

// The options of one open. The JSON API sets the fields that have a JSON key; the others keep
// their defaults there.
// The page cache of each reader connection when the options name none: a sixty-fourth of the
// machine's memory, at least SQLite's own 2 MiB and at most 256 MiB.
std::uint64_t default_reader_cache_kib();

// A reader count no machine could hold is refused rather than attempted.
inline constexpr std::uint64_t kMaxReaders = 1024;

struct OpenOptions {
  std::vector<std::shared_ptr<qn_exec::native::NativeOperator>> extra_operators;
  std::chrono::milliseconds busy_timeout{5000};  // busyTimeoutMs
  std::uint64_t engine_count_setting = 100000;
  bool engine_flag_setting = false;
  std::shared_ptr<const qn_core::Clock> clock = qn_core::clock::system_clock();
  std::uint64_t readers = 4;                  // readers
  std::uint64_t term_cache_capacity = 16384;  // termCacheCapacity
  std::uint64_t optimize_every = 1000;        // optimizeEvery
  std::uint64_t path_max_states = 1000000;    // pathMaxStates
  std::uint32_t path_max_hops = 15;           // pathMaxHops
  std::uint64_t reader_cache_kib = default_reader_cache_kib();  // readerCacheKib
  bool query_engine = true;
};

// One open database file. Shared by every thread that uses it; there is no close: releasing
// the handle closes the readers, then the writer.
class Db {
 public:
  [[nodiscard]] static qn_core::Result<std::shared_ptr<Db>> open(std::string path, OpenOptions options);

  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Runs `body` in one write transaction under the writer protocol; the query engine is in
  // the transaction's extension slot before the body runs. Reentrant when this thread already
  // holds the writer.
  [[nodiscard]] qn_core::Result<qn_core::report::TxReport> transact(std::uint64_t cascade_limit, bool dry_run,
                                                                    qn_core::engine::TxBody body);

  // Applies `apply` speculatively, then runs `read` on the open transaction's connection, and
  // rolls everything back but the identifier counters. Cascade limit 10000, no dry run.
  template <class T, class F>
  [[nodiscard]] qn_core::Result<T> with(qn_core::engine::TxBody apply, F&& read) {
    auto writer = lock_writer();
    if (!writer) return std::unexpected(std::move(writer).error());
    std::shared_ptr<qn_exec::QueryEngine> engine = engine_;
    auto with_engine = [&](qn_core::engine::Tx& tx) -> qn_core::Result<void> {
      if (engine) tx.set_extension(engine);
      return apply(tx);
    };
    return store_->run_speculative(kWithCascadeLimit, qn_core::engine::TxBody(with_engine),
                                   [&](qn_core::Executor& exec) -> qn_core::Result<T> { return read(exec); });
  }

  // Runs `body` on committed state: on a pooled reader in a read transaction of its own, or
  // without a pool on the writer under the writer protocol (Reentrant when this thread holds
  // the writer).
  template <class T, class F>
  [[nodiscard]] qn_core::Result<T> read_committed(F&& body) {
    if (pool_) return pool_->read<T>(std::forward<F>(body));
    auto writer = lock_writer();
    if (!writer) return std::unexpected(std::move(writer).error());
    return store_->read([&](qn_core::Executor& exec) -> qn_core::Result<T> { return body(exec); });
  }

  // One Cypher statement in a write transaction of its own (committed, or rolled back after
  // the report for a dry run): the statement's result and the transaction's report.
  [[nodiscard]] qn_core::Result<std::pair<qn_cypher::value::CypherResult, qn_core::report::TxReport>> cypher_write(
      std::uint64_t cascade_limit, bool dry_run, std::string_view text, const qn_cypher::value::CypherParams& params);

  // Copies the committed state, one snapshot of it, into the empty file at `target`, which the
  // caller created and removes when the copy fails: on a reader beside the writer, or without
  // a pool on the writer under the writer protocol. Returns the last transaction in the copy.
  [[nodiscard]] qn_core::Result<std::int64_t> backup(std::string_view target);

  // "ANALYZE" under the writer protocol, then the readers reload their statistics.
  [[nodiscard]] qn_core::Result<void> optimize();

  std::uint64_t id() const { return id_; }
  const std::string& path() const { return path_; }
  // The database file's absolute name as SQLite took it at open (whatever folder is current
  // later); empty for a database that is no file.
  const std::string& file_name() const { return file_name_; }
  std::uint32_t path_max_hops() const { return path_max_hops_; }
  std::uint64_t reader_count() const { return pool_ ? pool_->count() : 0; }
  const std::shared_ptr<qn_exec::QueryEngine>& engine() const { return engine_; }
  qn_core::TermReader& term_reader() { return term_reader_; }
  const std::shared_ptr<const qn_core::Clock>& clock() const { return clock_; }

  static constexpr std::uint64_t kWithCascadeLimit = 10000;

 private:
  // The writer protocol: the guard is taken first and released first, then the mutex.
  struct WriterLock {
    std::unique_lock<std::mutex> lock;  // declared first, so released last
    HeldGuard guard;
  };
  [[nodiscard]] qn_core::Result<WriterLock> lock_writer();

  Db(std::string path, std::unique_ptr<qn_core::engine::Store> store, std::unique_ptr<pool::ReaderPool> pool,
     std::shared_ptr<qn_exec::QueryEngine> engine, std::uint64_t term_cache_capacity,
     std::shared_ptr<const qn_core::Clock> clock, std::uint32_t path_max_hops, std::uint64_t id);

  std::string path_;
  std::string file_name_;
  std::mutex writer_mu_;
  std::unique_ptr<qn_core::engine::Store> store_;  // closed after the readers
  std::unique_ptr<pool::ReaderPool> pool_;
  std::shared_ptr<qn_exec::QueryEngine> engine_;
  qn_core::TermReader term_reader_;
  std::shared_ptr<const qn_core::Clock> clock_;
  std::uint32_t path_max_hops_;
  std::uint64_t id_;
};

}  // namespace quarnel::db
