/*
 * Opens a database handle and runs its writer-side operations. Db::open builds the optional query
 * engine over an operator registry, opens the store's writer, records the file name SQLite
 * resolved, then opens and configures each reader, installs the engine on it and hands the readers
 * to a ReaderPool. transact and optimize take the writer through lock_writer, which acquires the
 * per-thread HeldGuard before the writer mutex. backup goes through read_committed.
 */
#include "quarnel/db.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <new>

#include "qn-core/mapping.h"
#include "qn-core/read.h"
#include "qn-core/storage/open.h"
#include "qn-exec/host.h"
#include "qn-exec/path/engine.h"
#include "qn-exec/path/syntax.h"
#include "qn-exec/path/vtab.h"
#include "qn-sqlite/lib.h"

namespace quarnel::db {
namespace {

// SQLite reads the size as a signed 64-bit count of KiB; beyond this it means nothing anyway.
constexpr std::uint64_t kMaxCacheKib = std::uint64_t{1} << 40;

// Handle ids start at 1, so no handle gets 0, the id a moved-from HeldGuard keeps; fetch_add gives
// concurrent opens distinct ids.
std::atomic<std::uint64_t> next_db_id{1};

constexpr std::uint64_t kFetchBatch = 256;
// The operator kind that build_registry treats as answering path patterns.
constexpr std::uint8_t kPathKind = 0;

using qn_core::Result;

// The database vocabulary as the path parser sees it.
class VocabNames final : public qn_exec::path::syntax::NameResolver {
 public:
  explicit VocabNames(qn_core::mapping::Vocab vocab) : vocab_(std::move(vocab)) {}
  std::optional<std::string> prefix_iri(std::string_view prefix) const override { return vocab_.prefix_iri(prefix); }
  std::string resolve_bare(std::string_view name) const override {
    auto iri = vocab_.resolve_text(name, false);  // never fails for a bare name
    return iri ? *iri : std::string();
  }

 private:
  qn_core::mapping::Vocab vocab_;
};

// The vocabulary loader of each built-in PathEngine: it reads the Vocab through the given executor
// and wraps it in VocabNames, passing a load error on unchanged.
Result<std::unique_ptr<qn_exec::path::syntax::NameResolver>> load_names(qn_core::Executor& exec) {
  auto vocab = qn_core::mapping::Vocab::load(exec);
  if (!vocab) return std::unexpected(std::move(vocab).error());
  return std::unique_ptr<qn_exec::path::syntax::NameResolver>(std::make_unique<VocabNames>(std::move(*vocab)));
}

// The registry with the built-in path operator first, unless an extra operator already
// answers path patterns.
qn_exec::native::OperatorRegistry build_registry(const OpenOptions& o) {
  qn_exec::native::OperatorRegistry registry;
  bool has_path = false;
  // One extra operator of the path kind is enough to leave the built-in path operator out.
  for (const auto& op : o.extra_operators) has_path = has_path || op->kind() == kPathKind;
  if (!has_path) {
    auto engine = std::make_shared<qn_exec::path::engine::PathEngine>(o.path_max_states, kFetchBatch, o.path_max_hops);
    engine->set_vocab_loader(load_names);
    registry.add(std::make_shared<qn_exec::path::vtab::PathOperator>(std::move(engine)));
  }
  for (const auto& op : o.extra_operators) registry.add(op);
  return registry;
}

}  // namespace

Db::Db(std::string path, std::unique_ptr<qn_core::engine::Store> store, std::unique_ptr<pool::ReaderPool> pool,
       std::shared_ptr<qn_exec::QueryEngine> engine, std::uint64_t term_cache_capacity,
       std::shared_ptr<const qn_core::Clock> clock, std::uint32_t path_max_hops, std::uint64_t id)
    : path_(std::move(path)),
      store_(std::move(store)),
      pool_(std::move(pool)),
      engine_(std::move(engine)),
      term_reader_(std::size_t(term_cache_capacity)),
      clock_(std::move(clock)),
      path_max_hops_(path_max_hops),
      id_(id) {}

Db::~Db() {
  // The readers first: SQLite copies the log back and removes it only when the last
  // connection of the file closes, and a read-only connection cannot, so the writer closes
  // last.
  pool_.reset();
  store_.reset();
}

std::uint64_t default_reader_cache_kib() {
  constexpr std::uint64_t kMin = 2048, kMax = 256 * 1024;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  // sysconf answers -1 when it cannot tell, and then the 2 MiB floor applies.
  if (pages <= 0 || page <= 0) return kMin;
  // The page count is divided by 64 before multiplying. For example, 2097152 pages of 4096 bytes
  // (8 GiB) give 32768 * 4096 / 1024 = 131072 KiB, and 16 GiB gives 262144, exactly the cap.
  const std::uint64_t kib = std::uint64_t(pages) / 64 * std::uint64_t(page) / 1024;
  return std::clamp(kib, kMin, kMax);
}

Result<std::shared_ptr<Db>> Db::open(std::string path, OpenOptions o) {
  qn_sqlite::SqliteHost host;
  std::shared_ptr<qn_exec::QueryEngine> engine;
  if (o.query_engine) {
    if (auto ok = qn_exec::host::check_capabilities(host.capabilities()); !ok) return std::unexpected(ok.error());
    engine = std::make_shared<qn_exec::QueryEngine>(build_registry(o), o.engine_count_setting,
                                                    o.engine_flag_setting, o.term_cache_capacity);
  }

  qn_core::engine::StoreOptions so;
  so.clock = o.clock;
  so.term_cache_capacity = std::size_t(o.term_cache_capacity);
  so.optimize_every = o.optimize_every;
  so.busy_timeout = o.busy_timeout;
  auto store = qn_core::engine::Store::open(host, path, so);
  if (!store) return std::unexpected(std::move(store).error());
  // A relative path names another file once the folder changes: keep the name SQLite resolved.
  std::string file_name;
  {
    auto main = (*store)->writer().first_row("SELECT file FROM pragma_database_list WHERE name = 'main'",
                                             qn_core::Params{});
    if (!main) return std::unexpected(std::move(main).error());
    if (*main && !(*main)->empty())
      if (const std::string* text = (**main)[0].as_text()) file_name = *text;
  }
  if (engine) {
    // The engine goes on the writer here and on each reader below, so every connection of the
    // handle carries it.
    if (auto ok = engine->install((*store)->writer()); !ok) return std::unexpected(std::move(ok).error());
  }

  std::vector<std::unique_ptr<qn_core::Executor>> readers;
  // Readers are opened only when the store reports separate readers and at least one is asked for.
  // Otherwise no pool is built and committed reads run on the writer.
  if ((*store)->capabilities().separate_readers && o.readers > 0) {
    // The count is checked before any reader is opened, so an oversized count costs no
    // connections.
    if (o.readers > kMaxReaders)
      return std::unexpected(qn_core::Error(qn_core::error::Unsupported{"more than 1024 reader connections"}));
    readers.reserve(std::size_t(o.readers));
    for (std::uint64_t i = 0; i < o.readers; ++i) {
      auto reader = host.open_reader(path, o.busy_timeout);
      if (!reader) return std::unexpected(std::move(reader).error());
      if (auto ok = qn_core::storage::configure_reader(**reader); !ok) return std::unexpected(std::move(ok).error());
      // Reads of a file larger than SQLite's default cache would otherwise go to the file for
      // most pages of every query. 0 keeps SQLite's default.
      if (o.reader_cache_kib > 0) {
        const std::string cache = "PRAGMA cache_size = -" + std::to_string(std::min(o.reader_cache_kib, kMaxCacheKib));
        if (auto ok = (*reader)->execute_batch(cache); !ok) return std::unexpected(std::move(ok).error());
      }
      if (engine) {
        if (auto ok = engine->install(**reader); !ok) return std::unexpected(std::move(ok).error());
      }
      readers.push_back(std::move(*reader));
    }
  }

  std::uint64_t id = next_db_id.fetch_add(1);
  std::unique_ptr<pool::ReaderPool> pool;
  // ReaderPool requires at least one connection, so an empty list leaves pool null.
  if (!readers.empty()) pool = std::make_unique<pool::ReaderPool>(std::move(readers));
  std::shared_ptr<Db> db(new Db(std::move(path), std::move(*store), std::move(pool), std::move(engine),
                                o.term_cache_capacity, std::move(o.clock), o.path_max_hops, id));
  db->file_name_ = std::move(file_name);
  return db;
}

Result<qn_core::report::TxReport> Db::transact(std::uint64_t cascade_limit, bool dry_run,
                                               qn_core::engine::TxBody body) {
  std::shared_ptr<qn_exec::QueryEngine> engine = engine_;
  // The writer protocol is held for the whole transaction; a thread already holding this handle's
  // writer gets Reentrant instead of blocking on itself.
  auto writer = lock_writer();
  if (!writer) return std::unexpected(std::move(writer).error());
  auto wrapped = [&](qn_core::engine::Tx& tx) -> Result<void> {
    // The engine goes into the extension slot before the body runs, so the body can reach it
    // through the transaction.
    if (engine) tx.set_extension(engine);
    return body(tx);
  };
  return store_->transact(cascade_limit, dry_run, qn_core::engine::TxBody(wrapped));
}

Result<std::int64_t> Db::backup(std::string_view target) {
  return read_committed<std::int64_t>([&](qn_core::Executor& exec) -> Result<std::int64_t> {
    // Read first: the read fixes the snapshot the copy then takes.
    QN_TRY_ASSIGN(std::int64_t last, qn_core::read::last_transaction(exec));
    QN_TRY(exec.copy_into(target));
    return last;
  });
}

Result<void> Db::optimize() {
  // Store optimization runs under the writer protocol, so it never overlaps a transaction of this
  // handle.
  auto writer = lock_writer();
  if (!writer) return std::unexpected(std::move(writer).error());
  return store_->optimize();
}

Result<Db::WriterLock> Db::lock_writer() {
  // The guard comes first, so a re-entrant call fails at once instead of waiting on writer_mu_
  // that this thread holds; WriterLock releases the guard before the lock.
  auto guard = HeldGuard::acquire(id_);
  if (!guard) return std::unexpected(std::move(guard).error());
  std::unique_lock lock(writer_mu_);
  return WriterLock{std::move(lock), std::move(*guard)};
}

}  // namespace quarnel::db
