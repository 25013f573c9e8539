#pragma once

// The SQLite binding: the one implementation of the host, executor and registry interfaces of
// qn-core. sqlite3.h stays out of this header; callers see SQLite only through qn_core::exec.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qn-core/error.h"
#include "qn-core/exec.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;
struct sqlite3_context;

namespace qn_sqlite {

using qn_core::Result;
using qn_core::exec::Capabilities;
using qn_core::exec::SqlValue;

// Statements kept prepared per connection.
inline constexpr std::size_t kStatementCacheCapacity = 256;
// The writer connection's page cache, in KiB. Pages are allocated only as they are used, so a
// small file costs no more; a large one keeps its indexes in memory between commits, where
// the statistics refresh after a large commit walks every index page to count its entries.
inline constexpr int kWriterCacheKib = 256 * 1024;
// The write-ahead log of a writer is restarted from its beginning once it holds this much:
// SQLite's own passive checkpoint cannot rewind it while any reader is inside it, and under
// steady reads and writes from several processes it would grow without end. Also the size
// the file is cut back to when the log restarts after a larger transaction.
inline constexpr std::int64_t kWalRestartBytes = 16 * 1024 * 1024;
// How long a write that restarts the log (before it begins) waits for the readers still
// inside it and for another process's writer; when they take longer, the log grows on and a
// later write tries again.
inline constexpr int kWalRestartWaitMs = 200;
// Past this much log, reads that overlap without pause (some reader is always inside the
// log, also on states older than the last commit) keep any restart from happening: a new read
// transaction then holds back, up to kReaderHoldMs, until a write has restarted the log and
// cut it back; meanwhile the readers inside the log finish. Every write tries the restart.
inline constexpr std::int64_t kWalHoldBytes = 2 * kWalRestartBytes;
inline constexpr int kReaderHoldMs = 50;
// Log pages after which the next write copies the log back into the database without waiting
// (SQLite's default automatic checkpoint).
inline constexpr int kAutoCheckpointPages = 1000;
// A writer that finds the database locked sleeps at most this long between two tries, so
// that it is not outpaced by writers that started waiting later.
inline constexpr int kBusySliceMs = 10;
// Pages a copy of the database writes between two asks whether the caller stopped it.
inline constexpr int kCopyStepPages = 1024;
// SQLite virtual-machine steps between two polls for an interrupt of the running call.
inline constexpr int kProgressSteps = 1000;

// The flags a library with these "PRAGMA compile_options" texts supports. Functions, virtual
// tables and separate readers are always there; STAT4 and FTS5 only when the option text is
// exactly "ENABLE_STAT4" or "ENABLE_FTS5".
Capabilities capabilities_from_options(std::span<const std::string> compile_options);

// Whether a connection opened on `path` shares its database with further connections: not for
// ":memory:", the empty path (a private temporary file) or an in-memory URI. Each separate
// reader on such a path would see an empty database of its own.
bool names_shared_file(std::string_view path);

// The error raised inside a connection-bound table function, kept for the statement that ran
// it: SQLite itself only carries a message, and the caller must get the error itself.
struct ErrorSlot {
  std::mutex mu;
  std::optional<qn_core::Error> error;
};

struct FinalizeStmt {
  void operator()(sqlite3_stmt* s) const noexcept;
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, FinalizeStmt>;

// Prepared statements of one connection keyed by their exact SQL text, least recently used
// evicted past the capacity. A statement in use is leased: it is out of the cache while it
// runs, so a query nested in a row callback of the same connection never receives, resets or
// evicts it (a nested use of the same text prepares a second statement). The lease resets and
// unbinds the statement and puts it back; when the text is back in the cache already, the
// returned twin is finalised instead. One thread at a time, like its connection.
class StatementCache {
 public:
  struct Entry {
    std::string sql;
    StmtPtr stmt;
    // Reused for every row of every run, so rows cost no allocation once warm.
    std::vector<SqlValue> row;
  };

 private:
  using Lru = std::list<Entry>;  // most recently returned first
  using Index = std::unordered_map<std::string_view, Lru::iterator>;

 public:
  class Lease {
   public:
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&&) = delete;
    Lease(const Lease&) = delete;
    ~Lease();
    sqlite3_stmt* stmt() const { return held_.front().stmt.get(); }
    std::vector<SqlValue>& row() { return held_.front().row; }

   private:
    friend class StatementCache;
    explicit Lease(StatementCache* cache) : cache_(cache) {}
    StatementCache* cache_;
    Lru held_;               // exactly one entry while the lease is live
    Index::node_type slot_;  // its index node, when it came from the cache
  };

  explicit StatementCache(std::size_t capacity = kStatementCacheCapacity) : capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The statement for `sql` on `db`, prepared on a miss. Fails with SQLite's error, or with a
  // binding error when the text holds a NUL byte, no statement, or more than one statement.
  [[nodiscard]] Result<Lease> acquire(sqlite3* db, std::string_view sql);
  // Finalises every cached statement (leased ones are finalised when their lease ends).
  void clear();
  std::size_t size() const { return lru_.size(); }
  bool contains(std::string_view sql) const { return index_.contains(sql); }

 private:
  void give_back(Lease& lease);

  std::size_t capacity_;
  Lru lru_;
  Index index_;
};

class SqliteExec;

// A connection-bound executor together with the mutex that keeps its table function from
// running on it twice at once.
struct BoundExec {
  std::mutex mu;
  std::unique_ptr<SqliteExec> exec;
};

// One SQLite connection, used by one thread at a time (its owner sees to that), with its
// statement cache and the registry of its SQL functions. An owning executor closes the
// connection when dropped; a connection-bound executor (made for a connection-bound table
// function) shares another executor's handle, error slot and capabilities and never closes.
class SqliteExec final : public qn_core::Executor, public qn_core::exec::HostRegistry {
 public:
  enum class Mode { Writer, Reader };

  // Opens `path` (a file name or a "file:" URI): a writer reads and writes and creates the file
  // when missing; a reader only reads. `caps` are the host's; a writer on a path that names no
  // shared file reports no separate readers.
  [[nodiscard]] static Result<std::unique_ptr<SqliteExec>> open(std::string_view path, Mode mode,
                                                                std::chrono::milliseconds busy_timeout,
                                                                Capabilities caps);
  ~SqliteExec() override;
  SqliteExec(const SqliteExec&) = delete;
  SqliteExec& operator=(const SqliteExec&) = delete;

  Capabilities capabilities() const override { return caps_; }
  [[nodiscard]] Result<std::uint64_t> execute(std::string_view sql, const qn_core::Params& params) override;
  // Calls `on_row` once per row; the row is valid only during that call. An error returned by
  // `on_row` stops the query and comes back unchanged. `on_row` may run further statements on
  // this executor, the same text included.
  [[nodiscard]] Result<void> query(std::string_view sql, const qn_core::Params& params,
                                   qn_core::exec::RowFn on_row) override;
  [[nodiscard]] Result<void> query_ints(std::string_view sql, const qn_core::Params& params,
                                        qn_core::exec::IntRowFn on_row) override;
  [[nodiscard]] Result<void> execute_batch(std::string_view sql) override;
  [[nodiscard]] Result<void> begin_immediate() override;
  [[nodiscard]] Result<void> begin_read() override;
  [[nodiscard]] Result<void> commit() override;
  [[nodiscard]] Result<void> rollback() override;
  // The name goes between double quotes ("SAVEPOINT \"spec\""), an inner double quote doubled.
  [[nodiscard]] Result<void> savepoint(std::string_view name) override;
  [[nodiscard]] Result<void> rollback_to(std::string_view name) override;
  [[nodiscard]] Result<void> release(std::string_view name) override;
  // SQLite's online backup into a connection of its own on `path`.
  [[nodiscard]] Result<void> copy_into(std::string_view path) override;
  qn_core::exec::HostRegistry* registry() override;
  // SQLite's data version of the main database, which its pager moves on every commit it
  // makes and whenever a read transaction starts on content another connection changed. A
  // deferred transaction that has read nothing yet is started first, so the number names the
  // snapshot its reads will see.
  [[nodiscard]] std::optional<std::uint64_t> content_stamp() override;

  [[nodiscard]] Result<void> register_scalar(qn_core::exec::ScalarFunction f) override;
  [[nodiscard]] Result<void> register_aggregate(qn_core::exec::AggregateFunction f) override;
  [[nodiscard]] Result<void> register_table(qn_core::exec::TableFunction f) override;
  [[nodiscard]] Result<void> register_conn_table(qn_core::exec::ConnTableFunction f) override;

  // Statements currently cached on this connection (not counting leased ones).
  std::size_t cached_statements() const { return cache_.size(); }

 private:
  struct CloseDb {
    bool owning = true;
    void operator()(sqlite3* db) const noexcept;
  };

  SqliteExec(sqlite3* db, bool owning, std::shared_ptr<ErrorSlot> slot, Capabilities caps);
  // After each commit of a writer: notes the size of the log for `checkpoint_due`. Copying
  // the log back takes a large commit's time again (a truncating restart of 50 MB, most of a
  // second), and a commit's caller must hear that its work stands as soon as it does.
  static int on_wal_commit(void* self, sqlite3* db, const char* schema, int pages);
  // Before the next write transaction begins: copies the log back, and restarts it once it has
  // grown past kWalRestartBytes, as the last commit left it.
  void checkpoint_due();
  // A non-owning executor over this one's handle, sharing its error slot and capabilities.
  std::unique_ptr<SqliteExec> borrowed() const;
  void empty_slot();
  // Runs a transaction-control statement (no parameters, no rows) from the statement cache.
  [[nodiscard]] Result<void> control(std::string_view sql);
  // The slot rule: the error a table function left for this statement, else SQLite's.
  qn_core::Error slot_error(int rc);

  std::unique_ptr<sqlite3, CloseDb> db_;  // declared first, closed last
  StatementCache cache_;                  // finalised before the handle closes
  std::shared_ptr<ErrorSlot> slot_;
  Capabilities caps_;
  std::vector<std::shared_ptr<BoundExec>> bound_;
  int busy_ms_ = 0;               // the configured busy timeout
  int wal_restart_pages_ = 0;     // kWalRestartBytes in pages of this database
  int wal_next_restart_ = 0;      // log pages at which the next restart is tried
  int wal_hold_pages_ = 0;        // kWalHoldBytes in pages of this database
  int wal_due_pages_ = -1;        // the log after the last commit not yet checkpointed, or -1
  // A reader of a shared file: its log, and the log size it last held back for in vain (no
  // commit came to restart it; it holds again once the log has changed).
  std::string wal_path_;
  std::int64_t wal_held_for_ = -1;
  void hold_for_log_restart();
};

// The SQLite library as the engine's host. Probes the library once when made; holds only its
// flags, so it may be shared between threads.
class SqliteHost final : public qn_core::exec::Host {
 public:
  // Runs the probe on a private in-memory connection; never fails.
  SqliteHost();

  Capabilities capabilities() const override { return caps_; }
  [[nodiscard]] Result<std::unique_ptr<qn_core::Executor>> open_writer(
      std::string_view path, std::chrono::milliseconds busy_timeout) override;
  [[nodiscard]] Result<std::unique_ptr<qn_core::Executor>> open_reader(
      std::string_view path, std::chrono::milliseconds busy_timeout) override;

 private:
  Capabilities caps_;
};

// Conversions between SQLite values and SqlValue, shared by the executor and the functions
// registered through it. They assign into `out` in place, so a reused cell keeps the capacity
// of the text or blob it held.
namespace convert {

// Text that is not valid UTF-8 has each invalid sequence replaced by U+FFFD.
void read_column(sqlite3_stmt* stmt, int column, SqlValue& out);
void read_value(sqlite3_value* value, SqlValue& out);
// Like read_value, but text that is not valid UTF-8 fails (false, `out` unchanged).
bool read_value_strict(sqlite3_value* value, SqlValue& out);
// Null and the arrays become SQL NULL.
void set_result(sqlite3_context* ctx, const SqlValue& v);
// `out` = `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
void assign_lossy_utf8(std::string& out, std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

}  // namespace convert

}  // namespace qn_sqlite
